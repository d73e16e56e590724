# Shortcuts as the settings and setup panels read them, and the invite form's address check.
quelt_bench(setup_bench SOURCES SetupBench.cpp LIBS QueltShared)

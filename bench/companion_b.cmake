quelt_bench(companion_b_bench SOURCES CompanionBBench.cpp LIBS QueltShared)

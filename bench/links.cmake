quelt_bench(bench_links SOURCES LinksBench.cpp LIBS QueltShared)

quelt_bench(notices_bench SOURCES NoticesBench.cpp LIBS QueltShared)

# The received store under the panel's benchmarks (bench/panel/first-frame.sh).
add_executable(store_bench panel/StoreBench.cpp)
target_link_libraries(store_bench PRIVATE quelt_companion_parts)

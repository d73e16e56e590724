# The received store under the panel's benchmarks (bench/panel/first-frame.sh).
add_executable(panel_store panel/PanelStore.cpp)
target_link_libraries(panel_store PRIVATE quelt_companion_parts)

# The floor program of the sheet's start-up benchmark (bench/share/first-frame.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_GTK4 REQUIRED IMPORTED_TARGET gtk4)
add_executable(minimal_window share/MinimalWindow.cpp)
target_link_libraries(minimal_window PRIVATE PkgConfig::BENCH_GTK4)

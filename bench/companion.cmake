# The phone link's side of the mirroring benchmark (bench/companion/mirror.sh).
add_executable(mirror_send companion/MirrorSend.cpp)
target_link_libraries(mirror_send PRIVATE PkgConfig::GIO)
target_include_directories(mirror_send PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)

# Cross build for ARM64 Linux (Debian's arm64), run under qemu-aarch64; see cross-linux-gnu.cmake.
set(CROSS_TRIPLET aarch64-linux-gnu)
set(CROSS_PROCESSOR aarch64)
set(CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)

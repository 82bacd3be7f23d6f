# Cross build for 32-bit ARM Linux with hardware floating point (Debian's armhf, ARMv7 and
# later), run under qemu-arm; see cross-linux-gnu.cmake.
set(CROSS_TRIPLET arm-linux-gnueabihf)
set(CROSS_PROCESSOR armv7l)
set(CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)

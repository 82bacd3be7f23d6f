# Cross build for big-endian 64-bit Linux (Debian's s390x), run under qemu-s390x; see
# cross-linux-gnu.cmake. Debian's s390x libraries are not installed as multiarch packages here:
# the C and C++ runtime are the cross toolchain's own, the other libraries are unpacked by
# scripts/setup.sh into CROSS_SYSROOT.
set(CROSS_TRIPLET s390x-linux-gnu)
set(CROSS_PROCESSOR s390x)
set(CROSS_QEMU qemu-s390x)
set(CROSS_RUNTIME /usr/s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)

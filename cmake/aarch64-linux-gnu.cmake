# Cross build for ARM64 Linux on an x86-64 Debian machine: Debian's cross compiler, the arm64
# multiarch packages for libraries (libstb-dev:arm64, libgtest-dev:arm64) and header-only ones
# from the host. The built programs and tests run here under user-mode emulation; they load
# the arm64 C and C++ runtime of the multiarch packages (libc6:arm64, libstdc++6:arm64), the
# same libraries a Debian ARM64 machine has.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64})

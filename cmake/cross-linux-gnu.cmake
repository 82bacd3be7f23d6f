# Cross build for another Linux processor on an x86-64 Debian machine, included by the small
# per-processor files beside it (aarch64-linux-gnu.cmake, ...), which set CROSS_TRIPLET (Debian's
# name for the target, e.g. arm-linux-gnueabihf), CROSS_PROCESSOR and CROSS_QEMU. Debian's cross
# compiler builds the programs; libraries come from the multiarch packages of the target
# (libgtest-dev:arm64, ...), header-only ones from the host. The built programs and tests run
# here under user-mode qemu and load the target's C and C++ runtime, the same libraries a Debian
# machine of that processor has.
#
# For a target without multiarch packages, CROSS_SYSROOT names a directory with the target's
# libraries unpacked from their packages (usr/lib/TRIPLET, usr/include) and CROSS_RUNTIME the
# cross toolchain's own runtime (e.g. /usr/s390x-linux-gnu); both are searched for libraries
# and packages and given to qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})

# The toolchain file is read again for every check CMake compiles; these settings must reach them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_SYSROOT CROSS_RUNTIME)

find_program(CROSS_QEMU_PROGRAM ${CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU_PROGRAM})
if(CROSS_RUNTIME)
  # qemu looks up the program's dynamic loader and libraries below this prefix first.
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${CROSS_RUNTIME})
endif()
if(CROSS_SYSROOT)
  set(sysroot_libraries ${CROSS_SYSROOT}/usr/lib/${CROSS_TRIPLET} ${CROSS_SYSROOT}/lib/${CROSS_TRIPLET})
  # This file is read more than once: each setting is made whole, not appended to.
  if(NOT ${CROSS_SYSROOT}/usr IN_LIST CMAKE_PREFIX_PATH)
    list(PREPEND CMAKE_PREFIX_PATH ${CROSS_SYSROOT}/usr)
  endif()
  # The unpacked libraries' own dependencies are found at link time and at run time here too.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "")
  foreach(directory ${sysroot_libraries})
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${directory}")
  endforeach()
  string(JOIN ":" library_path ${sysroot_libraries})
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E LD_LIBRARY_PATH=${library_path})
endif()

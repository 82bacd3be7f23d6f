# DEBIAN_ARCHITECTURE: Debian's name (amd64, arm64, armhf, s390x) of the processor the build is
# for, also in a cross build; empty for others.
set(debian_architecture_of_x86_64-linux-gnu amd64)
set(debian_architecture_of_aarch64-linux-gnu arm64)
set(debian_architecture_of_arm-linux-gnueabihf armhf)
set(debian_architecture_of_s390x-linux-gnu s390x)
set(DEBIAN_ARCHITECTURE "${debian_architecture_of_${CMAKE_LIBRARY_ARCHITECTURE}}")

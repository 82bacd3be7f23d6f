# The hardening flags Debian's tools expect of a package's programs (stack protector, fortified
# C library calls, read-only relocations bound at start-up), as dpkg-buildflags gives them for
# the architecture built. Only those: its -O2 and -g would replace the build's own optimisation,
# and the programs' output must not depend on how they were packaged. Included when
# DEBIAN_HARDENING is on (the builds of scripts/setup.sh but the sanitizer ones).
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

# dpkg-buildflags reads the architecture built from DEB_HOST_ARCH.
include(${CMAKE_CURRENT_LIST_DIR}/debian_architecture.cmake)
if(NOT DEBIAN_ARCHITECTURE)
  message(FATAL_ERROR "no Debian architecture known for ${CMAKE_LIBRARY_ARCHITECTURE}")
endif()

# debian_buildflags(KIND PATTERN OUT): the words of `dpkg-buildflags --get KIND` that match PATTERN.
function(debian_buildflags kind pattern out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${DEBIAN_ARCHITECTURE}
                          DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags INCLUDE REGEX "${pattern}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

debian_buildflags(CPPFLAGS "^-D_FORTIFY_SOURCE=" hardening_preprocessor)
debian_buildflags(CXXFLAGS "^(-fstack-protector|-fstack-clash-protection|-fcf-protection|-mbranch-protection=|-Wformat|-Werror=format-security)" hardening_compiler)
debian_buildflags(LDFLAGS "^-Wl,-z," hardening_linker)
add_compile_options(${hardening_preprocessor} ${hardening_compiler})
add_link_options(${hardening_linker})
message(STATUS "Debian hardening (${DEBIAN_ARCHITECTURE}): ${hardening_preprocessor} ${hardening_compiler} ${hardening_linker}")

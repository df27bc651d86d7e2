# The distribution's hardening flags for the packaged program, as dpkg-buildflags
# gives them with every hardening feature on (fortified libc calls, stack
# protector, full RELRO with immediate binding). The optimisation and debug
# flags stay the build type's, and the source path is left out so that builds
# in different folders share the compiler cache.
option(KB_DISTRO_FLAGS "Build with the distribution's hardening flags (dpkg-buildflags)" OFF)
if(KB_DISTRO_FLAGS)
  find_program(KB_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${KB_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
    message(STATUS "Hardening ${kind}: ${flags}")
  endforeach()
endif()

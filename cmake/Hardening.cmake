# The hardening of a Debian release build (fortified libc calls, stack
# protector, read-only relocations bound at start-up), taken from
# dpkg-buildflags with every hardening feature on, so the package passes
# lintian's hardening checks. Only the hardening flags are taken: the build
# type keeps choosing optimisation and debug information. Sanitizer builds
# instrument the same calls and go without; so do builds with no
# optimisation, where fortification does nothing but warn.
option(VYN_HARDENING "Build with the hardening flags of a Debian release build" ON)

set(VYN_HARDENING_FALLBACK_COMPILE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
set(VYN_HARDENING_FALLBACK_LINK -Wl,-z,relro -Wl,-z,now)

function(vyn_dpkg_hardening_flags kind out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  set(kept "")
  if(NOT failed)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^(-D_FORTIFY_SOURCE=|-fstack-protector|-fstack-clash-protection|-fcf-protection|-Wformat|-Werror=format-security|-Wl,-z,relro|-Wl,-z,now)")
        list(APPEND kept ${flag})
      endif()
    endforeach()
  endif()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()

string(TOUPPER "${CMAKE_BUILD_TYPE}" VYN_BUILD_TYPE_UPPER)
if(VYN_HARDENING AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VYN_SANITIZE
   AND NOT VYN_BUILD_TYPE_UPPER STREQUAL "DEBUG")
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  set(VYN_HARDENING_COMPILE "")
  set(VYN_HARDENING_LINK "")
  if(DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS)
      vyn_dpkg_hardening_flags(${kind} found)
      list(APPEND VYN_HARDENING_COMPILE ${found})
    endforeach()
    vyn_dpkg_hardening_flags(LDFLAGS VYN_HARDENING_LINK)
  endif()
  if(NOT VYN_HARDENING_COMPILE)
    set(VYN_HARDENING_COMPILE ${VYN_HARDENING_FALLBACK_COMPILE})
  endif()
  if(NOT VYN_HARDENING_LINK)
    set(VYN_HARDENING_LINK ${VYN_HARDENING_FALLBACK_LINK})
  endif()
  list(REMOVE_DUPLICATES VYN_HARDENING_COMPILE)
  add_compile_options(${VYN_HARDENING_COMPILE})
  add_link_options(${VYN_HARDENING_LINK})
  list(JOIN VYN_HARDENING_COMPILE " " compile_text)
  list(JOIN VYN_HARDENING_LINK " " link_text)
  message(STATUS "Hardening: ${compile_text} ${link_text}")
endif()

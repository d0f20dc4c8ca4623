# Our own targets build with warnings as errors, so a new warning is mended
# where it appears instead of joining a list nobody reads. Dependencies are
# prebuilt packages and never see these flags. -DVYN_WARNINGS_AS_ERRORS=OFF
# lets a newer compiler's new warnings through while they are mended.
option(VYN_WARNINGS_AS_ERRORS "Treat compiler warnings in our own targets as errors" ON)

function(vyn_strict_warnings target)
  if(VYN_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

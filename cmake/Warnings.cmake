# Our own targets build with warnings as errors, so a new warning is mended
# where it appears instead of joining a list nobody reads. Dependencies are
# prebuilt packages and never see these flags. -DVYN_WARNINGS_AS_ERRORS=OFF
# lets a newer compiler's new warnings through while they are mended.
option(VYN_WARNINGS_AS_ERRORS "Treat compiler warnings in our own targets as errors" ON)

function(vyn_strict_warnings target)
  if(NOT VYN_WARNINGS_AS_ERRORS)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Werror)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  # GCC 12 at -O3 (Release) raises false restrict alarms inside libstdc++
  # for "text" + std::string (a known bug of that release); they stay warnings.
  target_compile_options(${target} PRIVATE -Wno-error=restrict)
  if(VYN_SANITIZE STREQUAL "thread")
    # GCC says ThreadSanitizer cannot see std::atomic_thread_fence, which
    # Boost.Asio's headers use: a limit of the tool, not a fault of ours.
    target_compile_options(${target} PRIVATE -Wno-error=tsan)
  elseif(VYN_SANITIZE STREQUAL "address")
    # Instrumented code at -O1 gives GCC's flow analysis false alarms inside
    # libstdc++ (std::regex's state copies); the plain build keeps the error.
    target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
  endif()
  if(CMAKE_UNITY_BUILD)
    # A unity build includes every source file into a batch file, so GCC
    # takes a source file's own anonymous-namespace types for a header's.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

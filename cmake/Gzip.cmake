# vyn_gzip_file(input output target): `output` is `input` compressed with
# gzip -9n (no name or time stamp, so the same input gives the same bytes),
# remade by the build whenever `input` changes.
include_guard(GLOBAL)
function(vyn_gzip_file input output target)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                     COMMAND sh -c "gzip -9n -c '${input}' > '${output}'"
                     DEPENDS ${input} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

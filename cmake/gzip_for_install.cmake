find_program(GZIP_PROGRAM gzip REQUIRED)

# Compresses `source` into <current binary dir>/<its name>.gz at build time, as Debian keeps
# manual pages and changelogs: best compression, no file name, no time stamp (gzip -9n), so the
# same source always gives the same bytes. Appends the compressed file to the list `out_list`.
function(gzip_for_install source out_list)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${name}
                     COMMAND ${GZIP_PROGRAM} -9nf ${name}
                     DEPENDS ${source}
                     COMMENT "Compressing ${name}"
                     VERBATIM)
  set(${out_list} ${${out_list}} ${compressed} PARENT_SCOPE)
endfunction()

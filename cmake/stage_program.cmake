# brevix_stage_program(TARGET FOLDER): the program of TARGET goes into FOLDER of the stage.
#
# On Windows the stage gets it without debug information or symbols, as it ships (a tenth of
# the size); the build folder keeps the program as linked, and beside it NAME.debug with the
# debug information alone, which the staged program names in its .gnu_debuglink section for
# debuggers to find. Elsewhere the program is linked into the stage as it is: the Linux
# packages strip their files themselves.
function(brevix_stage_program target folder)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
    return()
  endif()
  set(linked $<TARGET_FILE:${target}>)
  set(debug_file $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${linked} ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} ${linked}
            ${folder}/$<TARGET_FILE_NAME:${target}>
    VERBATIM)
endfunction()

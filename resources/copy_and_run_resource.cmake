# The upgrade helper resource COPY_AND_RUN (":/COPY_AND_RUN"): the helper program built in
# upgrade_helper/, copied here at build time and embedded byte for byte.
set(tk_copy_and_run_copy "${CMAKE_CURRENT_BINARY_DIR}/copy_and_run_resource/COPY_AND_RUN")
add_custom_command(OUTPUT "${tk_copy_and_run_copy}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:copy_and_run>" "${tk_copy_and_run_copy}"
  DEPENDS copy_and_run "$<TARGET_FILE:copy_and_run>"
  VERBATIM)
set_source_files_properties("${tk_copy_and_run_copy}" PROPERTIES GENERATED TRUE)

add_library(tk_copy_and_run_resource STATIC copy_and_run_anchor.cpp)
target_link_libraries(tk_copy_and_run_resource PUBLIC Qt6::Core)
tk_warnings(tk_copy_and_run_resource)
qt_add_resources(tk_copy_and_run_resource copy_and_run
  PREFIX "/"
  BASE "${CMAKE_CURRENT_BINARY_DIR}/copy_and_run_resource"
  FILES "${tk_copy_and_run_copy}")

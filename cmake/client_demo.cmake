# The demo game client is the shipped client build: copied into the resource folder's `dist` at
# build time (the resource folder is the executable's folder).
file(GLOB client_demo_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/client-demo/*")
set(client_demo_outputs "")
foreach(source IN LISTS client_demo_files)
  get_filename_component(name "${source}" NAME)
  set(output "${CMAKE_BINARY_DIR}/resources/dist/${name}")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/resources/dist"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}" "${output}"
    DEPENDS "${source}"
    COMMENT "client-demo/${name} -> resources/dist")
  list(APPEND client_demo_outputs "${output}")
endforeach()
add_custom_target(client_demo_dist ALL DEPENDS ${client_demo_outputs})

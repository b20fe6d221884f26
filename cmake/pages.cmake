# The launcher's pages: `ui/` is built by Vite (after a type check) into build/ui/dist, and the
# embedder turns that folder into part of the program image. Nothing of the pages is read from
# disk at run time.
set(VESSMARK_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(VESSMARK_UI_DIST "${CMAKE_BINARY_DIR}/ui/dist")

# The page build's packages, pinned by the lock file, installed by the npm of the page build's Node
# (cmake/node.cmake). scripts/setup installs them too; this step catches a lock file that changed
# after that (a merge), with the same marker, and leaves packages installed from the same lock file
# alone.
set(ui_modules_marker "${VESSMARK_UI_DIR}/node_modules/.vessmark-lock")
add_custom_command(OUTPUT "${ui_modules_marker}"
  COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/ui-packages"
  COMMAND ${CMAKE_COMMAND} -E touch "${ui_modules_marker}"
  DEPENDS "${VESSMARK_UI_DIR}/package-lock.json" "${VESSMARK_UI_DIR}/package.json"
  WORKING_DIRECTORY "${VESSMARK_UI_DIR}"
  COMMENT "Checking the page build's packages")

file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
  "${VESSMARK_UI_DIR}/src/*" "${VESSMARK_UI_DIR}/public/*")
list(APPEND ui_inputs "${VESSMARK_UI_DIR}/index.html" "${VESSMARK_UI_DIR}/vite.config.ts"
  "${VESSMARK_UI_DIR}/tsconfig.json")
set(ui_built_marker "${CMAKE_BINARY_DIR}/ui/built")
add_custom_command(OUTPUT "${ui_built_marker}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/ui"
  COMMAND "${VESSMARK_NODE}" "${VESSMARK_UI_DIR}/node_modules/.bin/tsc" --noEmit -p "${VESSMARK_UI_DIR}"
  COMMAND "${VESSMARK_NODE}" "${VESSMARK_UI_DIR}/node_modules/.bin/vite" build --logLevel warn
          --outDir "${VESSMARK_UI_DIST}" --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch "${ui_built_marker}"
  DEPENDS ${ui_inputs} "${ui_modules_marker}"
  WORKING_DIRECTORY "${VESSMARK_UI_DIR}"
  COMMENT "Building the launcher's pages (tsc, vite)")

# Adds the embedded pages and the program's icon to `target`: the blob by .incbin, the entry
# table as C++. Like every rule here it makes the folder it writes into: only Ninja does that by
# itself, and a build with CMake's default generator (Unix Makefiles) must work as well.
function(vessmark_embed_pages target)
  set(folder "${CMAKE_BINARY_DIR}/generated/context")
  set(stem "${folder}/embedded_pages")
  set(icon "${CMAKE_SOURCE_DIR}/icons/32x32.png")
  add_custom_command(OUTPUT "${stem}.bin" "${stem}.S" "${stem}.cpp"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
    COMMAND vessmark-asset-embedder "${VESSMARK_UI_DIST}" "${icon}" "${stem}"
    DEPENDS "${ui_built_marker}" "${icon}" vessmark-asset-embedder
    COMMENT "Embedding the launcher's pages")
  # The assembler does not see the .incbin file as a dependency: name it.
  set_source_files_properties("${stem}.S" PROPERTIES OBJECT_DEPENDS "${stem}.bin")
  target_sources(${target} PRIVATE "${stem}.S" "${stem}.cpp")
endfunction()

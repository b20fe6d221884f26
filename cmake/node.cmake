# The Node that the page build and the script tests run on: the machine's where the locked page
# packages accept it, else the pinned one that scripts/setup put in ui/.node (scripts/ui-node). Every
# step names it by its path, and the tests also find it first on PATH, so that none of them picks
# up another Node of the machine (an older one that a fresh Debian 12 may have beside it).
execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/ui-node" --find
  OUTPUT_VARIABLE VESSMARK_NODE_BIN ERROR_VARIABLE node_error RESULT_VARIABLE node_result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT node_result EQUAL 0)
  message(FATAL_ERROR "${node_error}")
endif()
set(VESSMARK_NODE "${VESSMARK_NODE_BIN}/node")
execute_process(COMMAND "${VESSMARK_NODE}" --version OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE)
message(STATUS "The page build's Node: ${VESSMARK_NODE} (${node_version})")
# Another pin, or another need of the page packages, looks again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/scripts/ui-node" "${CMAKE_SOURCE_DIR}/tools/node/package-lock.json"
  "${CMAKE_SOURCE_DIR}/ui/package-lock.json")

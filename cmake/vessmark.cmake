# One library per subsystem: every .cpp directly in src/<dir>/ belongs to it, so adding a file
# needs no edit here. Backends (shell/gtk, platform/linux) are separate targets.
function(vessmark_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
  endif()
  if(ARG_DEPS)
    if(sources)
      target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
  endif()
endfunction()

# One test program per subsystem (tests/<dir>/*.cpp), each test labelled with the subsystem.
# TARGET names the program when a subsystem has more than one (a backend's own tests). WRAPPED
# lists the gtest patterns of cases that run only inside a wrapper test (a private session bus, a
# copy of the program): they get no entry of their own, which could only ever report "skipped".
function(vessmark_tests label dir)
  cmake_parse_arguments(ARG "" "TARGET;RESOURCE_LOCK" "DEPS;WRAPPED" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target tests_${label})
  if(ARG_TARGET)
    set(target ${ARG_TARGET})
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  # A test program's own code runs once per case: builds spend their optimisation on the code under
  # test (the subsystem libraries) and build the test bodies at -O1 (a quarter quicker than the
  # release's -O3), or at -O0 where sanitizers instrument them (a third quicker than -O1).
  if(VESSMARK_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
  endif()
  set(filter "")
  if(ARG_WRAPPED)
    list(JOIN ARG_WRAPPED ":" wrapped)
    set(filter TEST_FILTER "-${wrapped}")
  endif()
  # Cases that bind fixed ports take the lock that every other user of those ports takes.
  set(lock "")
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${target}
    ${filter}
    PROPERTIES LABELS ${label} ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

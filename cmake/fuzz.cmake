# Compiler settings of the fuzz build: every library is instrumented for libFuzzer's coverage and
# checked by the address and undefined-behaviour sanitizers; each fuzz target links libFuzzer's
# own main (tests/fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build needs clang with libFuzzer (scripts/fuzz picks it)")
endif()
set(vessmark_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${vessmark_fuzz_flags}>")
add_link_options(-fsanitize=address,undefined)
# libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full;
# clang before 17 implements what it needs but announces an older value.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts;-D__cpp_concepts=202002L>")
endif()

# Compiler flags shared by every target of the project.
add_library(qel_warnings INTERFACE)
target_compile_options(qel_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(QEL_WERROR)
  target_compile_options(qel_warnings INTERFACE -Werror)
endif()
# GCC 12 at -O3 reports impossible overlaps inside std::string concatenation (a known false
# positive of its -Wrestrict), which would fail every optimised build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(qel_warnings INTERFACE -Wno-restrict)
endif()

if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QEL_TSAN)
  if(QEL_SANITIZE OR QEL_FUZZ)
    message(FATAL_ERROR "QEL_TSAN cannot be combined with QEL_SANITIZE or QEL_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz build instruments the library too (coverage and sanitizers), so the fuzzer sees into it;
# only the fuzz targets themselves link libFuzzer.
if(QEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QEL_FUZZ needs Clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Processor faults are turned into exceptions only in code that may throw from any instruction.
# -fno-gnu-unique keeps the library unloadable: GCC marks some template statics (make_shared's
# tag) as unique symbols, which dlclose never unmaps.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QEL_FAULT_FLAGS -fnon-call-exceptions -fno-gnu-unique)
else()
  set(QEL_FAULT_FLAGS)
endif()

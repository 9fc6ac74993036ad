# Compiler flags shared by every target of the project.
add_library(qel_warnings INTERFACE)
target_compile_options(qel_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(QEL_WERROR)
  target_compile_options(qel_warnings INTERFACE -Werror)
endif()

if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Processor faults are turned into exceptions only in code that may throw from any instruction.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QEL_FAULT_FLAGS -fnon-call-exceptions)
else()
  set(QEL_FAULT_FLAGS)
endif()

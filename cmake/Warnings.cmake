# The warning set of the project's own sources, for GCC and Clang alike.
# quarn_strict_warnings() is applied to the layer libraries, the binary and the
# documentation generator; the tests keep the base set, since the test
# framework's macros trip the conversion checks.
set(QUARN_BASE_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
set(QUARN_STRICT_WARNINGS
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wextra-semi
    -Woverloaded-virtual -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUARN_BASE_WARNINGS -Wshadow=local)
  list(APPEND QUARN_STRICT_WARNINGS -Wlogical-op -Wduplicated-cond -Wduplicated-branches)
endif()

add_compile_options(${QUARN_BASE_WARNINGS})
if(QUARN_WERROR)
  add_compile_options(-Werror)
endif()

function(quarn_strict_warnings target)
  target_compile_options(${target} PRIVATE ${QUARN_STRICT_WARNINGS})
endfunction()

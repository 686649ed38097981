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
  # g++ 12 at -O3 (a Release build, as the RPM's) sees an overlap in
  # libstdc++'s own copy whenever a one-character text starts a string
  # ("[" + text): nine false reports, fixed in g++ 13.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND QUARN_BASE_WARNINGS -Wno-restrict)
  endif()
endif()

add_compile_options(${QUARN_BASE_WARNINGS})
if(QUARN_WERROR)
  add_compile_options(-Werror)
endif()

function(quarn_strict_warnings target)
  target_compile_options(${target} PRIVATE ${QUARN_STRICT_WARNINGS})
endfunction()

# -DQUARN_CLANG_TIDY=ON runs clang-tidy (the checks in .clang-tidy) on every
# project source as it compiles; findings are errors when QUARN_WERROR is on.
option(QUARN_CLANG_TIDY "Run clang-tidy on the project's sources while building" OFF)
if(QUARN_CLANG_TIDY)
  find_program(QUARN_CLANG_TIDY_EXE NAMES clang-tidy-16 REQUIRED)
  set(QUARN_CLANG_TIDY_COMMAND ${QUARN_CLANG_TIDY_EXE}
      # g++'s flags that clang does not know are left to g++.
      --extra-arg=-Wno-unknown-warning-option
      --extra-arg=-Wno-ignored-optimization-argument
      # clang 16 spells the standard c++2b, and reports an older
      # __cpp_concepts than libstdc++ 12 asks for before it declares
      # std::expected; it does support what the header uses.
      --extra-arg=-std=c++2b --extra-arg=-Wno-builtin-macro-redefined
      --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L)
  if(QUARN_WERROR)
    list(APPEND QUARN_CLANG_TIDY_COMMAND --warnings-as-errors=*)
  endif()
endif()

function(quarn_clang_tidy target)
  if(QUARN_CLANG_TIDY)
    set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "${QUARN_CLANG_TIDY_COMMAND}")
  endif()
endfunction()

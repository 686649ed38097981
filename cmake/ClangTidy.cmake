# -DQUARN_CLANG_TIDY=ON runs clang-tidy (the checks in .clang-tidy) on every
# project source as it compiles; findings are errors when QUARN_WERROR is on.
option(QUARN_CLANG_TIDY "Run clang-tidy on the project's sources while building" OFF)
if(QUARN_CLANG_TIDY)
  find_program(QUARN_CLANG_TIDY_EXE NAMES clang-tidy-16 REQUIRED)
  # The extra compiler arguments clang needs for g++'s compile commands are
  # in .clang-tidy, shared with scripts/lint.sh.
  set(QUARN_CLANG_TIDY_COMMAND ${QUARN_CLANG_TIDY_EXE})
  if(QUARN_WERROR)
    list(APPEND QUARN_CLANG_TIDY_COMMAND --warnings-as-errors=*)
  endif()
endif()

function(quarn_clang_tidy target)
  if(QUARN_CLANG_TIDY)
    set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "${QUARN_CLANG_TIDY_COMMAND}")
  endif()
endfunction()

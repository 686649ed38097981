# Run by `cmake --install` (see packaging/CMakeLists.txt): writes the refresh
# service with an ExecStart that names the binary under the prefix given at
# install time, then installs it like any other file (DESTDIR applies).
# Set before it runs: QUARN_UNIT_TEMPLATE, QUARN_UNIT_STAGE, QUARN_BINDIR and
# QUARN_UNITDIR (each absolute, or relative to the prefix).

function(quarn_install_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

quarn_install_path(bindir "${QUARN_BINDIR}")
quarn_install_path(unitdir "${QUARN_UNITDIR}")
set(QUARN_BINARY "${bindir}/quarn")
configure_file("${QUARN_UNIT_TEMPLATE}" "${QUARN_UNIT_STAGE}" @ONLY)
file(INSTALL DESTINATION "${unitdir}" TYPE FILE FILES "${QUARN_UNIT_STAGE}")

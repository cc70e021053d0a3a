# Run at install time (cmake --install, cpack): writes the desktop entry whose Exec line starts
# the program under the prefix being installed to, LARKSCRIB_DESKTOP_IN to LARKSCRIB_DESKTOP_OUT.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/larkscrib")
if(NOT exec MATCHES "^[A-Za-z0-9/._+-]+$")
  # Quoted, with the quoting rule's escapes, then every backslash doubled by the string escape
  # rule; "%" doubled for the field codes.
  foreach(c "\\" "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" exec "${exec}")
  endforeach()
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(LARKSCRIB_EXEC "${exec}")
configure_file(${LARKSCRIB_DESKTOP_IN} ${LARKSCRIB_DESKTOP_OUT} @ONLY)

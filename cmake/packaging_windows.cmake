# Installation and the ZIP package of the Windows build (cpack -G ZIP in the
# build folder): velqreg.exe, velqlogin.exe and velqfleet.exe, statically
# linked, with the README, the setup guide, the Windows notes, the database
# schema, the example settings file and velqfleet's manual page as text, all
# in one folder:
#
#   velqreg-<version>-win64\velqreg.exe, velqlogin.exe, velqfleet.exe,
#     README.md, setup.md, windows.md, schema.sql, VELQUARD.EXAMPLE.INI,
#     velqfleet.txt
install(TARGETS velqreg velqlogin velqfleet RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/share/velqreg/schema.sql
  ${PROJECT_SOURCE_DIR}/docs/setup.md ${PROJECT_SOURCE_DIR}/docs/windows.md
  ${PROJECT_SOURCE_DIR}/share/velqreg/VELQUARD.EXAMPLE.INI DESTINATION .)

# velqfleet's manual page as plain text with CR LF line ends.
find_program(VELQ_GROFF groff REQUIRED)
set(velq_fleet_text ${PROJECT_BINARY_DIR}/velqfleet.txt)
add_custom_command(OUTPUT ${velq_fleet_text}
  COMMAND ${CMAKE_COMMAND} -DGROFF=${VELQ_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/docs/velqfleet.1
          -DOUT=${velq_fleet_text} -P ${CMAKE_CURRENT_LIST_DIR}/man_to_text.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/velqfleet.1 ${CMAKE_CURRENT_LIST_DIR}/man_to_text.cmake
  VERBATIM)
add_custom_target(velqfleet_manual_text ALL DEPENDS ${velq_fleet_text})
install(FILES ${velq_fleet_text} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velqreg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "velqreg developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "push configuration settings into a time-recording terminal")
set(CPACK_PACKAGE_FILE_NAME velqreg-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

include(CPack)

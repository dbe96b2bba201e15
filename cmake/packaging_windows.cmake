# Installation and the ZIP package of the Windows build (cpack -G ZIP in the
# build folder): velqreg.exe and velqlogin.exe, statically linked, with the
# README, the setup guide, the Windows notes and the database schema, all in
# one folder:
#
#   velqreg-<version>-win64\velqreg.exe, velqlogin.exe, README.md, setup.md,
#   windows.md, schema.sql
install(TARGETS velqreg velqlogin RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/share/velqreg/schema.sql
  ${PROJECT_SOURCE_DIR}/docs/setup.md ${PROJECT_SOURCE_DIR}/docs/windows.md DESTINATION .)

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

# All installation rules: the three programs, their manual pages, the
# schema, the example settings file and the documentation, and the two
# Debian packages built from that installation by CPack (scripts/package
# builds them with Debian's flags); the Windows build has its own,
# packaging_windows.cmake.
# Included at the end of the top-level CMakeLists.txt, once all
# targets exist.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_windows.cmake)
  return()
endif()

include(GNUInstallDirs)

# Two packages, one per component: velqreg (the tool, velqlogin, velqfleet,
# the schema, the example settings file and the documentation) and velqterm (the
# terminal simulator, for dry runs and tests; velqreg does not need it).
install(TARGETS velqreg velqlogin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velqreg)
install(TARGETS velqterm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velqterm)
# velqfleet, which runs velqreg for many terminals, goes with velqreg.
install(TARGETS velqfleet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velqreg)

# Manual pages are installed gzip-compressed, as Debian keeps them; -n leaves
# name and time out of the archive, so the result depends only on the page.
set(VELQ_MAN_OUTPUTS)
foreach(page velqreg.1 velqlogin.1 velqterm.1 velqfleet.1)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page})
  set(packed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${source} > ${packed}
    DEPENDS ${source}
    COMMENT "Compressing manual page ${page}"
    VERBATIM)
  list(APPEND VELQ_MAN_OUTPUTS ${packed})
endforeach()
add_custom_target(velq_man_pages ALL DEPENDS ${VELQ_MAN_OUTPUTS})
install(FILES ${PROJECT_BINARY_DIR}/man/velqreg.1.gz ${PROJECT_BINARY_DIR}/man/velqlogin.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT velqreg)
install(FILES ${PROJECT_BINARY_DIR}/man/velqterm.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT velqterm)
install(FILES ${PROJECT_BINARY_DIR}/man/velqfleet.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT velqreg)

# The schema and the example settings file: in share/velqreg for use, and
# beside the README in the documentation folder.
set(VELQ_SHARED_FILES
  ${PROJECT_SOURCE_DIR}/share/velqreg/schema.sql
  ${PROJECT_SOURCE_DIR}/share/velqreg/VELQUARD.EXAMPLE.INI)
install(FILES ${VELQ_SHARED_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/velqreg COMPONENT velqreg)

# Each package's documentation folder: copyright, the Debian changelog
# (gzip-compressed) and, for velqreg, the README, the setup guide, schema
# and example.
foreach(package velqreg velqterm)
  set(PACKAGE ${package})
  set(VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
    ${PROJECT_BINARY_DIR}/packaging/${package}/changelog @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.gz
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/packaging/${package}/changelog
            > ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/${package}/changelog
    VERBATIM)
  add_custom_target(velq_changelog_${package} ALL
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
                ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/setup.md ${VELQ_SHARED_FILES}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velqreg COMPONENT velqreg)
# What lintian may report and why that is right here (German texts).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velqreg.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velqreg COMPONENT velqreg)

# A stripped installation (cpack, cmake --install --strip) also drops the
# compiler's .comment and .note sections, as Debian's packaging does.
foreach(component_program velqreg:velqreg velqreg:velqlogin velqterm:velqterm velqreg:velqfleet)
  string(REPLACE ":" ";" pair ${component_program})
  list(GET pair 0 component)
  list(GET pair 1 program)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        RESULT_VARIABLE velq_objcopy_result)
      if(NOT velq_objcopy_result EQUAL 0)
        message(FATAL_ERROR \"objcopy failed on ${program}\")
      endif()
    endif()" COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velqreg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "velqreg developers")
set(CPACK_PACKAGE_CONTACT "velqreg maintainers <velqreg-maint@example.org>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it in front of
# each package's own description below, whose first line is its synopsis.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL velqreg velqterm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps derives Depends from the libraries the programs are linked
# with; for the MariaDB client library that is libmariadb3.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_VELQREG_PACKAGE_NAME velqreg)
set(CPACK_DEBIAN_VELQTERM_PACKAGE_NAME velqterm)
set(CPACK_DEBIAN_VELQREG_DESCRIPTION
  "push configuration settings into a time-recording terminal
velqreg sends configuration settings (location numbers or general settings
read from a MySQL/MariaDB database) to one time-recording terminal over TCP
and records the course of the transfer in the terminal's row of the
database. The package also holds velqlogin, which writes and checks the
encrypted login file, velqfleet, which runs velqreg for many terminals at
once and reports each outcome, the database schema, an example settings
file and a setup guide.")
set(CPACK_DEBIAN_VELQTERM_DESCRIPTION
  "terminal simulator for dry runs of velqreg
velqterm is a small TCP server that plays a time-recording terminal: it
greets, takes the terminal login, checks and accepts the settings velqreg
sends, writes what it received to files and stops by itself. It is meant
for tests and dry runs, not for production.")
set(CPACK_DEBIAN_VELQTERM_PACKAGE_SECTION devel)

include(CPack)

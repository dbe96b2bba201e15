# All installation rules: the three programs and their manual pages, and the
# Debian package built from that installation by CPack (cpack -G DEB in the
# build folder); the Windows build has its own, packaging_windows.cmake.
# Included at the end of the top-level CMakeLists.txt, once all
# targets exist.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_windows.cmake)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS velqreg velqlogin velqterm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed gzip-compressed, as Debian keeps them; -n leaves
# name and time out of the archive, so the result depends only on the page.
set(VELQ_MAN_PAGES velqreg.1 velqlogin.1 velqterm.1)
set(VELQ_MAN_OUTPUTS)
foreach(page ${VELQ_MAN_PAGES})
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
install(FILES ${VELQ_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velqreg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "velqreg developers")
set(CPACK_PACKAGE_CONTACT "velqreg developers <velqreg@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "push configuration settings into a time-recording terminal")
set(CPACK_PACKAGE_DESCRIPTION
  "velqreg sends configuration settings (location numbers or general settings
read from a MySQL/MariaDB database) to one time-recording terminal over TCP
and records the course of the transfer in the terminal's row of the
database. The package also holds velqlogin, which writes the encrypted login
file, and velqterm, a terminal simulator for dry runs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME velqreg)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps derives Depends from the libraries the programs are linked
# with; for the MariaDB client library that is libmariadb3.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

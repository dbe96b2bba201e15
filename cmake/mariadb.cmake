# The MariaDB C client library as the imported target velq::mariadb: through
# pkg-config where the platform has a .pc file for it, otherwise by looking
# for its header and library (MARIADB_ROOT may name an installation folder).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(MARIADB QUIET IMPORTED_TARGET libmariadb)
endif()

add_library(velq_mariadb INTERFACE)
add_library(velq::mariadb ALIAS velq_mariadb)
if(MARIADB_FOUND)
  target_link_libraries(velq_mariadb INTERFACE PkgConfig::MARIADB)
else()
  find_path(MARIADB_INCLUDE_DIR mysql.h
    HINTS ${MARIADB_ROOT}
    PATH_SUFFIXES include/mariadb include mariadb)
  find_library(MARIADB_LIBRARY NAMES mariadbclient mariadb libmariadb
    HINTS ${MARIADB_ROOT}
    PATH_SUFFIXES lib/mariadb lib)
  if(NOT MARIADB_INCLUDE_DIR OR NOT MARIADB_LIBRARY)
    message(FATAL_ERROR "MariaDB C client library not found (no libmariadb.pc; "
      "header: ${MARIADB_INCLUDE_DIR}, library: ${MARIADB_LIBRARY}); set MARIADB_ROOT")
  endif()
  target_include_directories(velq_mariadb INTERFACE ${MARIADB_INCLUDE_DIR})
  target_link_libraries(velq_mariadb INTERFACE ${MARIADB_LIBRARY})
  if(WIN32)
    # The static client library needs these system libraries besides it.
    target_link_libraries(velq_mariadb INTERFACE ws2_32 advapi32 shlwapi crypt32 secur32)
  endif()
endif()

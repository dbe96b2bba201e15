// What the database layer needs to know of the platform's client library,
// behind one small boundary: db_platform_posix.cpp and
// db_platform_windows.cpp implement it.
#pragma once

#include <mysql.h>

// Readies a connection record that only reads the option files, so that its
// connect ends as early as the platform's client library allows after
// reading them, before any network work.
void DbPrepareOptionReader(MYSQL* reader);

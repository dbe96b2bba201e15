// The location query on QXSYSTEM.QXS113STO: the active location numbers,
// each once, in the order of their text.
#pragma once

#include <string>

#include "db/db_connection.h"

// The location query's handle; holds its result from StoOpen to StoClose.
extern QueryHandle StoQuery;

// Runs the location query. Returns the status of DbExecute.
int StoOpen();

// Fetches the next location number, whole, into dest (left untouched for a
// NULL number). Returns 0; kDbEndOfRows after the last row; -1 or an error
// number.
int StoFetch(std::string& dest);

// Releases the location query's result.
int StoClose();

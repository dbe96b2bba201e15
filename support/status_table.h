// The one table of the status numbers a run can end with or record in the
// terminal row: where each comes from, what it means in plain English and
// what to check. velqreg's manual page lists exactly these entries;
// velqfleet and velqlogin name statuses through it. Data only: nothing
// here prints or logs (the tool's own German texts live with the tool).
#pragma once

#include <cstddef>
#include <cstdint>

// Where a number comes from.
enum class StatusOrigin {
  kDatabaseServer,  // the MariaDB/MySQL server
  kDatabaseClient,  // the MariaDB client library
  kTool,            // velqreg itself
  kSocket,          // the terminal connection, as a WinSock number
  kTerminalReply,   // a reply code the terminal sent instead of the expected one
};

// One number, or (last > number) the general entry of a range, which
// stands for every number of the range the table does not list itself.
struct StatusEntry {
  int32_t number;
  int32_t last;
  StatusOrigin origin;
  const char* meaning;  // what happened: one sentence, no final full stop
  const char* check;    // what to look at: no final full stop
};

// All entries, grouped by origin in the order above; within a group the
// single numbers in ascending order, then the group's range, if any.
// *count receives their number.
const StatusEntry* StatusEntries(size_t* count);

// The entry of exactly this number (never a range), or null.
const StatusEntry* FindStatus(int32_t number);

// The entry of this number or else the range entry covering it; null for a
// number that neither covers (0 included).
const StatusEntry* DescribeStatus(int32_t number);

// The exit status velqreg gives for a status: its low 8 bits, or 255 when
// those are 0 for a status other than 0 (so a failure never reads as 0).
int ExitStatusOf(int32_t status);

// "database server", "database client library", "velqreg", "terminal
// connection", "terminal reply".
const char* StatusOriginName(StatusOrigin origin);

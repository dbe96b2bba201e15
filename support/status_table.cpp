/*
 * Holds one constant table of status numbers and answers every lookup on it by a linear scan. An
 * entry is either a single number or a range (last above number) that stands for the numbers of
 * its origin that the table does not list itself. An exact entry always wins over a range, so a
 * number listed singly in one group is described by that entry even when another group's range
 * covers it. The exit-status folding and the origin names depend only on their argument. Nothing
 * is shared beyond the read-only table, so the calls need no order.
 */
#include "support/status_table.h"

namespace {

using O = StatusOrigin;

// Keep the order the header promises: the manual page lists the entries in
// this order, and its test compares the page with this table.
constexpr StatusEntry kEntries[] = {
    // The database server.
    {1040, 1040, O::kDatabaseServer,
     "the server has no free connection (its max_connections is reached)",
     "max_connections of the server against the runs at once (velqfleet -j) and its other clients"},
    {1044, 1044, O::kDatabaseServer, "the database user has no rights on the database QXSYSTEM",
     "the grants at the end of schema.sql"},
    {1045, 1045, O::kDatabaseServer,
     "the server refused the database login; also a login file without LOGIN (missing, unreadable, "
     "or the run started in the wrong folder), refused without asking the server",
     "LOGIN and PASS, the host part of the database user, and the folder the run starts in; a server "
     "that requires secure transport, or an account that requires a client certificate (REQUIRE X509), "
     "refuses a connection without them with 1045 too (with /D the server's message follows)"},
    {1049, 1049, O::kDatabaseServer, "the database QXSYSTEM does not exist", "load schema.sql"},
    {1054, 1054, O::kDatabaseServer, "a column does not exist",
     "the tables against schema.sql; the column names of the *GEN statement"},
    {1064, 1064, O::kDatabaseServer, "the *GEN statement is not valid SQL",
     "[REGVAL] of the settings file: its pieces are joined with one blank each and reading stops at "
     "the first missing or empty key"},
    {1142, 1142, O::kDatabaseServer,
     "a table privilege is missing (SELECT on QXS113STO, UPDATE on QXS1140TRM, or SELECT on what the "
     "*GEN statement reads)",
     "the grants at the end of schema.sql; velqlogin check names the statement"},
    {1143, 1143, O::kDatabaseServer,
     "a column privilege is missing (the row updates need SELECT on TrmNam and UPDATE on the status "
     "columns)",
     "the grants at the end of schema.sql"},
    {1146, 1146, O::kDatabaseServer, "a table does not exist",
     "load schema.sql; the table names of the *GEN statement"},
    {1203, 1203, O::kDatabaseServer,
     "the database user has reached its own connection limit (max_user_connections)",
     "the user's limit against the runs at once (velqfleet -j)"},
    {1205, 1205, O::kDatabaseServer,
     "the terminal row stayed locked by another session past the 10 s lock wait",
     "another run for the same terminal, or a session holding the row"},
    {1644, 1644, O::kDatabaseServer, "a trigger on the table refused the statement (SIGNAL)",
     "the triggers of QXS1140TRM and their conditions"},
    {1000, 1999, O::kDatabaseServer, "the database server refused a statement",
     "the run log holds the number; the server's manual or perror explains it"},

    // The client library.
    {-1, -1, O::kDatabaseClient,
     "a failure the client library gives no number for (no result set to store)",
     "the *GEN statement is a SELECT that yields a result set"},
    {2002, 2002, O::kDatabaseClient,
     "no server answers (the MariaDB client library gives 2002 for the local socket and for a TCP port "
     "nothing listens on alike)",
     "the server is running; NET8, MYSQL_TCP_PORT, a firewall"},
    {2003, 2003, O::kDatabaseClient, "no server answers at that host and port",
     "the server is running; NET8, MYSQL_TCP_PORT, a firewall"},
    {2005, 2005, O::kDatabaseClient, "the database host name (NET8) does not resolve",
     "NET8: the host alone, without a port or protocol"},
    {2006, 2006, O::kDatabaseClient,
     "the database connection was lost (server gone or restarted); a run that cannot connect again to "
     "end its row exits with it, and the row may still read active",
     "the server's error log; the terminal row"},
    {2013, 2013, O::kDatabaseClient,
     "the database connection was lost during a statement (also when a read or write took over 20 s); "
     "a run that cannot connect again to end its row exits with it, and the row may still read active",
     "the server's error log and load; the terminal row"},
    {2026, 2026, O::kDatabaseClient,
     "the TLS handshake with the database server failed; the row is untouched (with /D the client "
     "library's message follows)",
     "ssl-ca (the CA that signed the server's certificate, which must name NET8's host or address), "
     "ssl-cert and ssl-key, tls-version, and whether the server offers TLS at all (option files, see "
     "FILES)"},
    {2000, 2999, O::kDatabaseClient, "the client library could not complete a call",
     "the run log holds the number; /D shows more"},

    // velqreg itself.
    {3, 3, O::kTool,
     "*GEN: [REGVAL], [TYPE] or [NAME] of the settings file yields nothing, or the settings file is "
     "missing; nothing is printed",
     "VELQUARD.<DB_SYSTEM>.INI in the working folder (velqlogin check)"},
    {91, 91, O::kTool,
     "a bad command line (the message says which), an unknown mode, or value, type and name lists of "
     "different lengths; in TrmDst after an exit status of 0: a setting too long to send (its command "
     "line over 96 characters)",
     "the call; the settings file; the run log names a setting too long"},
    {1032, 1032, O::kTool, "*GEN: the statement gave no row",
     "its WHERE clause and $parm01 (the terminal name); the data for the terminal"},

    // The terminal connection.
    {10004, 10004, O::kSocket, "a stop signal ended a wait on the terminal",
     "who sent the signal (velqfleet --timeout sends one)"},
    {10022, 10022, O::kSocket,
     "a step on a connection that was already closed after an earlier failure (recorded once for all "
     "later steps)",
     "the failure before it in the run log"},
    {10035, 10035, O::kSocket,
     "no reply within 30 s: a silent terminal, a terminal that sent no greeting, or one that closed "
     "its side without a word",
     "the terminal is up and its service answers on port 5010"},
    {10049, 10049, O::kSocket, "no usable address for the terminal", "the terminal name or address"},
    {10051, 10051, O::kSocket, "the terminal's network cannot be reached", "routing and network"},
    {10053, 10053, O::kSocket, "the connect or a write was not done within 30 s",
     "the network path to the terminal; a firewall that drops packets"},
    {10054, 10054, O::kSocket, "the terminal reset the connection", "the terminal's own log and state"},
    {10058, 10058, O::kSocket,
     "the terminal had closed its side: a read that ran out (30 s) is followed by a send or read that "
     "fails",
     "the terminal's own log and state"},
    {10060, 10060, O::kSocket, "the system's TCP layer timed out the connection",
     "the network path to the terminal"},
    {10061, 10061, O::kSocket, "the connection was refused: nothing listens on port 5010 of the terminal",
     "the terminal's service is running; TERMINAL names the right host"},
    {10065, 10065, O::kSocket, "no route to the terminal", "the terminal is switched on; routing"},
    {11001, 11001, O::kSocket, "the terminal name is unknown to the resolver", "the name; DNS or /etc/hosts"},
    {11002, 11002, O::kSocket, "the name lookup failed for now (try again)", "the name servers"},
    {11003, 11003, O::kSocket, "the name lookup failed for good", "the name servers"},
    {11004, 11004, O::kSocket, "the name has no IPv4 address", "the name's A record"},
    {10000, 11999, O::kSocket, "the terminal connection failed", "the run log holds the number"},

    // The terminal's replies.
    {99, 99, O::kTerminalReply, "a reply without a number (no digits, or 000)",
     "what the terminal sent (the run log shows it)"},
    {501, 501, O::kTerminalReply, "the terminal rejected a setting", "the setting the run log shows before it"},
    {530, 530, O::kTerminalReply, "the terminal refused the login", "the terminal's login settings"},
    {100, 999, O::kTerminalReply, "the terminal answered a step with another code than expected",
     "the reply in the run log"},
};

// Element count worked out from the array itself, so StatusEntries and the loops below stay right
// when entries are added or removed.
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

}  // namespace

// Hands out the table itself; callers index it from 0 to *count - 1 and get no terminating entry
// to stop at.
const StatusEntry* StatusEntries(size_t* count) {
  *count = kEntryCount;
  return kEntries;
}

// An entry matches only when both number and last equal the argument, so a range never matches
// here, not even at its bounds: 1000 finds nothing, because 1000 to 1999 is a range.
const StatusEntry* FindStatus(int32_t number) {
  for (const StatusEntry& entry : kEntries) {
    if (entry.number == number && entry.last == number) return &entry;
  }
  return nullptr;
}

// Two passes: an exact entry first, then the first range in table order that contains the number.
const StatusEntry* DescribeStatus(int32_t number) {
  // This pass decides 1032: the tool's single entry is found before the server's range of 1000 to
  // 1999 is looked at, so 1032 is described as the tool's own "no row".
  if (const StatusEntry* exact = FindStatus(number)) return exact;
  for (const StatusEntry& entry : kEntries) {
    // last > number picks out the range entries; the table's ranges do not overlap, so at most one
    // can contain the number. Example: 2014 has no entry of its own and falls into 2000 to 2999,
    // the client library's range; 12000 lies past every range, and 0 and 4 below 100, so these
    // give null.
    if (entry.last > entry.number && number >= entry.number && number <= entry.last) return &entry;
  }
  return nullptr;
}

int ExitStatusOf(int32_t status) {
  // The cast to unsigned before masking gives a negative status the low byte of its two's
  // complement: -1 yields 255 and -2 yields 254. For 1045, which is 4 times 256 plus 21, the
  // result is 21.
  int low = static_cast<int>(static_cast<uint32_t>(status) & 0xFFu);
  // A status that is not 0 but whose low byte is 0, such as 1280 (5 times 256) or -256, becomes
  // 255, so the process exit never reads as success for a failure.
  return status != 0 && low == 0 ? 255 : low;
}

// Gives the lower-case origin name for printing; each enumerator has its own text.
const char* StatusOriginName(StatusOrigin origin) {
  switch (origin) {
    case StatusOrigin::kDatabaseServer: return "database server";
    case StatusOrigin::kDatabaseClient: return "database client library";
    case StatusOrigin::kTool: return "velqreg";
    case StatusOrigin::kSocket: return "terminal connection";
    case StatusOrigin::kTerminalReply: return "terminal reply";
  }
  // Reached only for a value outside the five enumerators, for example one made by a cast; the
  // caller then gets an empty text, not null.
  return "";
}

#include "db/db_platform.h"

void DbPrepareOptionReader(MYSQL* reader) {
  // The client library refuses a protocol it has no transport for (a named
  // pipe) right after reading the option files, before it resolves or
  // opens anything. A file that names a protocol of its own overrides this;
  // the reader's connect then goes to an address that cannot be reached.
  unsigned protocol = MYSQL_PROTOCOL_PIPE;
  mysql_optionsv(reader, MYSQL_OPT_PROTOCOL, &protocol);
}

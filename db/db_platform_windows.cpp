#include "db/db_platform.h"

void DbPrepareOptionReader(MYSQL*) {
  // Named pipes are a transport here: the reader's connect goes to an
  // address that cannot be reached, which the library refuses at once.
}

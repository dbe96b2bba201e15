#include "db/location_query.h"

#include "db/terminal_status.h"

QueryHandle StoQuery;

int StoOpen() {
  if (StoQuery.result != nullptr) DbFreeResult(StoQuery);  // an earlier query not closed
  FormatStatement("%s",
                  "SELECT DISTINCT StoNum   FROM QXSYSTEM.QXS113STO  WHERE ((StoSta <> 4 AND "
                  "StoSta <> 8) OR StoSta IS NULL)  ORDER BY StoNum");
  StoQuery.statement = StatementBuffer.c_str();
  int status = DbExecute(StoQuery);
  StoQuery.statement = nullptr;  // the result is stored whole; the text is no longer needed
  return status;
}

int StoFetch(std::string& dest) {
  MYSQL_ROW row = nullptr;
  int status = DbFetch(StoQuery, &row);
  if (status != 0) return status;
  if (mysql_num_fields(StoQuery.result) < 1 || row[0] == nullptr) return 0;
  dest.assign(row[0]);  // the number's text, up to a zero byte it may hold
  return 0;
}

int StoClose() { return DbFreeResult(StoQuery); }

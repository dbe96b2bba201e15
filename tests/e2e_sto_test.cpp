// velqreg end to end in mode *STO: the location table's content becomes the
// entries. These tests replace the content of QXSYSTEM.QXS113STO (CTest
// runs them under the resource lock sto_table).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/test_db.h"
#include "tests/kit/velqreg_run.h"

namespace {

const std::string kStoLog = "Standortnummern (*STO) :\n\n";

struct StoCase {
  VelqregCase run;
  std::string locations;      // VALUES list for (StoNum, StoSta); empty: no rows
  bool tableMissing = false;  // the location table is renamed away for the run
};

// A run that sends lines, each answered with "200 OK".
StoCase Sending(const std::string& name, const std::string& address, const std::string& locations,
                const std::vector<std::string>& lines) {
  StoCase c;
  c.locations = locations;
  c.run.name = name;
  c.run.address = address;
  c.run.args = {"u", "{T}", "*sto"};
  c.run.out = "200 OK\n";
  c.run.log = kStoLog + kLoginLog;
  for (const std::string& line : lines) c.run.log += "an Terminal {T}: 200" + line + "\n   200 OK\n";
  c.run.log += "Programm beendet\n";
  c.run.row = EndedRow("u", "NULL");
  c.run.received = kLoginLines;
  c.run.received.insert(c.run.received.end(), lines.begin(), lines.end());
  return c;
}

std::vector<StoCase> Cases() {
  std::vector<StoCase> cases;
  // In StoNum order: NULL (an empty value, sent as 0), 0 (skipped), 000000
  // (five zeros, kept), 123456 and 923456 (the same last five twice),
  // 1234567890 (longer than 8: its own last five), 17 once although listed
  // twice; statuses 4 and 8 left out, NULL kept.
  cases.push_back(Sending("LocationNumbers", "127.0.1.60",
                          "(NULL, 1), ('0', 1), ('000000', 0), ('123456', 2), ('1234567890', NULL), "
                          "('17', NULL), ('17', 3), ('923456', 1), ('4711', 4), ('4712', 8)",
                          {"UPDSYSDB 6294 15 STRING StoNr1 0", "UPDSYSDB f5a5 19 STRING StoNr2 00000",
                           "UPDSYSDB 220e 19 STRING StoNr3 23456",
                           "UPDSYSDB 13cd 19 STRING StoNr4 67890",
                           "UPDSYSDB d922 16 STRING StoNr5 17",
                           "UPDSYSDB 225b 19 STRING StoNr6 23456"}));

  cases.push_back(Sending("WorkedExample", "127.0.1.61", "('4711', 1)",
                          {"UPDSYSDB 360c 18 STRING StoNr1 4711"}));

  // Only the login goes out; the last reply is the password's, cut to 230.
  StoCase none = Sending("NoQualifyingLocation", "127.0.1.62", "('4711', 4), ('4712', 8)", {});
  none.run.out = "230\n";
  cases.push_back(none);

  StoCase missing;
  missing.tableMissing = true;
  missing.run.name = "LocationTableMissing";
  missing.run.address = "127.0.1.63";
  missing.run.args = {"u", "{T}", "*STO"};
  missing.run.exitStatus = 1146 & 0xFF;
  missing.run.out = "Fehler beim \xD6" "ffnen Tab. Qxs113Sto: 1146";
  missing.run.log = kStoLog + "Fehler beim \xD6" "ffnen Tab. Qxs113Sto: 1146\n";
  missing.run.row = kInitialTerminalRow;
  cases.push_back(missing);
  return cases;
}

// Moves the location table aside and back.
class TableAway {
 public:
  TableAway() { TestDbExec("RENAME TABLE QXSYSTEM.QXS113STO TO QXSYSTEM.QXS113STO_E2E_AWAY"); }
  ~TableAway() { TestDbExec("RENAME TABLE QXSYSTEM.QXS113STO_E2E_AWAY TO QXSYSTEM.QXS113STO"); }
  TableAway(const TableAway&) = delete;
  TableAway& operator=(const TableAway&) = delete;
};

class VelqregStoRun : public testing::TestWithParam<StoCase> {};

TEST_P(VelqregStoRun, Outcome) {
  ASSERT_TRUE(RequireTestDb());
  const StoCase& c = GetParam();
  TestDbExec("DELETE FROM QXSYSTEM.QXS113STO");
  if (!c.locations.empty()) {
    TestDbExec("INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES " + c.locations);
  }
  if (c.tableMissing) {
    TableAway away;
    RunVelqregCase(c.run);
  } else {
    RunVelqregCase(c.run);
  }
  TestDbExec("DELETE FROM QXSYSTEM.QXS113STO");
}

void PrintTo(const StoCase& c, std::ostream* os) { *os << c.run.name; }

INSTANTIATE_TEST_SUITE_P(Locations, VelqregStoRun, testing::ValuesIn(Cases()));

}  // namespace

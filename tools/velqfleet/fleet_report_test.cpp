/*
 * Tests the reporting side: IsOk across exit statuses and row states, and LastLine's handling of
 * line ends. It checks the exact table and JSON text for seven results covering ok, a recorded
 * status, a time-out, a signal, a not-started run, a missing row and a failed start. It also
 * checks the order in which Meaning consults its sources, and the progress line. Row and Exited
 * build a found row and a run that exited, which each case then adjusts.
 */
#include "tools/velqfleet/fleet_report.h"

#include <gtest/gtest.h>

#include "support/status_table.h"

namespace fleet {
namespace {

// Always gives a found row; the caller sets each column's NULL flag and value.
RowState Row(bool dstNull, int64_t dst, bool dacNull, int64_t dac) {
  RowState row;
  row.kind = RowKind::kFound;
  row.dstNull = dstNull;
  row.dst = dst;
  row.dacNull = dacNull;
  row.dac = dac;
  return row;
}

// Sets started and exited so the exit status is read; callers clear exited to model a run ended by
// a signal.
TerminalResult Exited(const std::string& name, int status, RowState row) {
  TerminalResult r;
  r.terminal = name;
  r.started = true;
  r.exited = true;
  r.exitStatus = status;
  r.row = row;
  return r;
}

TEST(FleetReport, OkOnlyForExitZeroAndACleanEndedRow) {
  RowState missing;
  missing.kind = RowKind::kMissing;
  RowState unreadable;
  unreadable.kind = RowKind::kUnreadable;
  // signalled keeps a clean row and exit 0 yet is not ok, because IsOk needs exited. notRun has a
  // clean row but started false.
  TerminalResult signalled = Exited("t", 0, Row(true, 0, false, 0));
  signalled.exited = false;
  signalled.endSignal = 9;
  TerminalResult notRun;
  notRun.row = Row(true, 0, false, 0);
  // TrmDac NULL and TrmDac 0 both pass. A recorded TrmDst, TrmDac 1, a non-zero exit, and a
  // missing or unreadable row each fail on their own.
  const std::vector<std::pair<TerminalResult, bool>> cases = {
      {Exited("t", 0, Row(true, 0, false, 0)), true},
      {Exited("t", 0, Row(true, 0, true, 0)), true},      // TrmDac NULL: not active
      {Exited("t", 0, Row(false, 530, false, 0)), false},  // a status recorded
      {Exited("t", 0, Row(true, 0, false, 1)), false},     // still active
      {Exited("t", 143, Row(true, 0, false, 0)), false},
      {Exited("t", 91, Row(true, 0, false, 0)), false},
      {Exited("t", 0, missing), false},
      {Exited("t", 0, unreadable), false},
      {signalled, false},
      {notRun, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(IsOk(cases[i].first), cases[i].second) << i;
}

// Only one trailing line end is dropped, so "Terminal nicht gefunden!\n\n" ends in an empty line
// and gives "", and "\n" alone gives "" too.
TEST(FleetReport, LastLine) {
  EXPECT_EQ(LastLine(""), "");
  EXPECT_EQ(LastLine("200 OK\n"), "200 OK");
  EXPECT_EQ(LastLine("200 OK"), "200 OK");
  EXPECT_EQ(LastLine("a\nb\n"), "b");
  EXPECT_EQ(LastLine("Terminal nicht gefunden!\n\n"), "");
  EXPECT_EQ(LastLine("x\r\n"), "x");
  EXPECT_EQ(LastLine("\n"), "");
}

TEST(FleetReport, TableAndJson) {
  std::vector<TerminalResult> results;
  results.push_back(Exited("t1", 0, Row(true, 0, false, 0)));
  results.back().lastLine = "200 OK";
  results.back().seconds = 0.01234;
  results.back().attempts = 1;
  // The name and last line exercise the escapes: a TAB in the name, and the byte 0xE4, a backslash
  // and a CR in the line.
  results.push_back(Exited("t\t2", 0, Row(false, 530, false, 0)));
  results.back().lastLine = "Anmeldung \xE4\\\r";
  results.back().seconds = 1.5;
  results.back().attempts = 3;
  // t3 exits 143 with a recorded TrmDst and timedOut set. The table shows only the exit, while
  // JSON also carries timed_out true.
  TerminalResult stopped = Exited("t3", 143, Row(false, 10004, false, 0));
  stopped.timedOut = true;
  results.push_back(stopped);
  // t4 did not exit and has an unreadable row, so its columns show "?" in the table and null in
  // JSON, and its exit column reads "signal 9".
  TerminalResult killed = Exited("t4", -1, RowState{});
  killed.exited = false;
  killed.endSignal = 9;
  killed.row.kind = RowKind::kUnreadable;
  results.push_back(killed);
  // t5 is a default result, neither started nor failed to start, so it is the only not-started
  // line, with "-" for exit and both columns.
  TerminalResult notRun;
  notRun.terminal = "t5";
  results.push_back(notRun);
  results.push_back(Exited("t6", 0, RowState{}));
  results.back().row.kind = RowKind::kMissing;
  results.back().lastLine = std::string("\x01", 1);
  // t7 failed to start, which ResultText still calls failed, while its exit stays "-".
  TerminalResult cannotStart;
  cannotStart.terminal = "t7";
  cannotStart.startFailed = true;
  results.push_back(cannotStart);

  // 0xE4 passes through the table unchanged, the backslash doubles and the CR becomes \r. Seconds
  // round to three decimals, so 0.01234 gives 0.012.
  EXPECT_EQ(FormatTable(results),
            "terminal\tresult\texit\tlast_line\ttrmdst\ttrmdac\tseconds\tattempts\tmeaning\n"
            "t1\tok\t0\t200 OK\tNULL\t0\t0.012\t1\t\n"
            "t\\t2\tfailed\t0\tAnmeldung \xE4\\\\\\r\t530\t0\t1.500\t3\tthe terminal refused the login\n"
            "t3\tfailed\t143\t\t10004\t0\t0.000\t0\ta stop signal ended a wait on the terminal\n"
            "t4\tfailed\tsignal 9\t\t?\t?\t0.000\t0\tended by signal 9\n"
            "t5\tnot-started\t-\t\t-\t-\t0.000\t0\tnot started: the fleet stopped before its turn\n"
            "t6\tfailed\t0\t\\x01\t-\t-\t0.000\t0\tthe terminal has no row\n"
            "t7\tfailed\t-\t\t-\t-\t0.000\t0\tvelqreg could not be started\n");
  // In JSON 0xE4 becomes the UTF-8 pair C3 A4 and the quote in the user name is escaped. failed is
  // 6 because every result but t1 counts, the not-started run and the failed start included.
  EXPECT_EQ(FormatJson("op\"", "*STO", results),
            "{\"user\":\"op\\\"\",\"mode\":\"*STO\",\"ok\":1,\"failed\":6,\"terminals\":[\n"
            "{\"terminal\":\"t1\",\"result\":\"ok\",\"exit\":0,\"signal\":null,\"timed_out\":false,"
            "\"last_line\":\"200 OK\",\"row\":\"found\",\"trmdst\":null,\"trmdac\":0,\"seconds\":0.012,"
            "\"attempts\":1,\"meaning\":\"\"},\n"
            "{\"terminal\":\"t\\t2\",\"result\":\"failed\",\"exit\":0,\"signal\":null,\"timed_out\":false,"
            "\"last_line\":\"Anmeldung \xC3\xA4\\\\\\r\",\"row\":\"found\",\"trmdst\":530,\"trmdac\":0,"
            "\"seconds\":1.500,\"attempts\":3,\"meaning\":\"the terminal refused the login\"},\n"
            "{\"terminal\":\"t3\",\"result\":\"failed\",\"exit\":143,\"signal\":null,\"timed_out\":true,"
            "\"last_line\":\"\",\"row\":\"found\",\"trmdst\":10004,\"trmdac\":0,\"seconds\":0.000,"
            "\"attempts\":0,\"meaning\":\"a stop signal ended a wait on the terminal\"},\n"
            "{\"terminal\":\"t4\",\"result\":\"failed\",\"exit\":null,\"signal\":9,\"timed_out\":false,"
            "\"last_line\":\"\",\"row\":\"unreadable\",\"trmdst\":null,\"trmdac\":null,\"seconds\":0.000,"
            "\"attempts\":0,\"meaning\":\"ended by signal 9\"},\n"
            "{\"terminal\":\"t5\",\"result\":\"not-started\",\"exit\":null,\"signal\":null,"
            "\"timed_out\":false,\"last_line\":\"\",\"row\":\"not read\",\"trmdst\":null,\"trmdac\":null,"
            "\"seconds\":0.000,\"attempts\":0,\"meaning\":\"not started: the fleet stopped before its turn\"},\n"
            "{\"terminal\":\"t6\",\"result\":\"failed\",\"exit\":0,\"signal\":null,\"timed_out\":false,"
            "\"last_line\":\"\\u0001\",\"row\":\"missing\",\"trmdst\":null,\"trmdac\":null,"
            "\"seconds\":0.000,\"attempts\":0,\"meaning\":\"the terminal has no row\"},\n"
            "{\"terminal\":\"t7\",\"result\":\"failed\",\"exit\":null,\"signal\":null,\"timed_out\":false,"
            "\"last_line\":\"\",\"row\":\"not read\",\"trmdst\":null,\"trmdac\":null,\"seconds\":0.000,"
            "\"attempts\":0,\"meaning\":\"velqreg could not be started\"}]}\n");
  // With no results the table is its header alone, and the JSON has an empty terminals list with
  // ok and failed both 0.
  EXPECT_EQ(FormatTable({}), "terminal\tresult\texit\tlast_line\ttrmdst\ttrmdac\tseconds\tattempts\tmeaning\n");
  EXPECT_EQ(FormatJson("u", "*GEN", {}),
            "{\"user\":\"u\",\"mode\":\"*GEN\",\"ok\":0,\"failed\":0,\"terminals\":[]}\n");
}

// The meaning of a result that is not ok: the row's status first, then the
// exit status, then the state of the row.
TEST(FleetReport, MeaningFromTheTableOfStatuses) {
  // killed carries TrmDac 1 yet means "ended by signal 9", because how velqreg ended is checked
  // before the row's active state.
  TerminalResult killed = Exited("t", -1, Row(true, 0, false, 1));
  killed.exited = false;
  killed.endSignal = 9;
  // Ended through its job object (Windows): no signal to show.
  TerminalResult jobEnded = killed;
  jobEnded.endSignal = 0;
  RowState missing;
  missing.kind = RowKind::kMissing;
  // TrmDst 10061 is described from the row although exit is 0, and exit 143 with TrmDst 10004
  // takes the row's meaning over the stop signal. Exit 21 matches only 1045's low byte (1045 &
  // 0xFF), while 17 finds no single table entry and gives "".
  const std::vector<std::pair<TerminalResult, std::string>> cases = {
      {Exited("t", 0, Row(true, 0, false, 0)), ""},
      {Exited("t", 0, Row(false, 10061, false, 0)),
       "the connection was refused: nothing listens on port 5010 of the terminal"},
      {Exited("t", 0, Row(false, 555, false, 0)), "the terminal answered a step with another code than expected"},
      {Exited("t", 0, Row(false, 91, false, 0)), FindStatus(91)->meaning},
      {Exited("t", 143, Row(false, 10004, false, 0)), "a stop signal ended a wait on the terminal"},
      {Exited("t", 130, Row(true, 0, false, 0)), "stopped by signal 2"},
      {Exited("t", 181, Row(true, 0, false, 0)),
       "the terminal row stayed locked by another session past the 10 s lock wait"},
      {Exited("t", 21, Row(true, 0, false, 0)), FindStatus(1045)->meaning},
      {Exited("t", 8, Row(true, 0, false, 0)), "*GEN: the statement gave no row"},
      {Exited("t", 255, Row(true, 0, false, 0)), ""},  // -1 or any status ending in 0x00
      {Exited("t", 17, Row(true, 0, false, 0)), ""},
      {Exited("t", 0, missing), "the terminal has no row"},
      {Exited("t", 0, Row(true, 0, false, 1)), "the row still reads active"},
      {killed, "ended by signal 9"},
      {jobEnded, "killed by velqfleet after its grace"},
      {TerminalResult{}, "not started: the fleet stopped before its turn"},
  };
  // The index identifies the failing case.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Meaning(cases[i].first), cases[i].second) << i;
}

// 73.9 s floors to 73, shown as 1:13, and left is 200 - 12 - 4 = 184. An empty Progress gives all
// zeros and 0:00.
TEST(FleetReport, ProgressLine) {
  Progress p;
  p.total = 200;
  p.done = 12;
  p.failed = 2;
  p.running = 4;
  p.elapsedSeconds = 73.9;
  EXPECT_EQ(FormatProgress(p), "velqfleet: 12/200 done, 2 failed, 4 running, 184 left, 1:13");
  EXPECT_EQ(FormatProgress(Progress{}), "velqfleet: 0/0 done, 0 failed, 0 running, 0 left, 0:00");
  EXPECT_EQ(FormatSeconds(2), "2");
  EXPECT_EQ(FormatSeconds(0.5), "0.5");
}

}  // namespace
}  // namespace fleet

/*
 * Checks FailedTerminals against velqfleet's own table and JSON output, built by FormatTable and
 * FormatJson from results whose names hold a tab, a backslash, a quote and non-ASCII bytes. It
 * also checks hand-written texts that must be refused, leaving the names vector empty.
 */
#include "tools/velqfleet/fleet_rerun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/velqfleet/fleet_report.h"

namespace fleet {
namespace {

// Results with awkward names: Latin-1 bytes, a TAB, a backslash, a quote.
std::vector<TerminalResult> Results() {
  std::vector<TerminalResult> results;
  // started also sets exited. A failed result gets a non-null dst, while an ok one has dst null.
  auto add = [&](const std::string& name, bool ok, bool started) {
    TerminalResult r;
    r.terminal = name;
    r.started = started;
    r.exited = started;
    r.exitStatus = 0;
    r.row.kind = RowKind::kFound;
    r.row.dstNull = ok;
    r.row.dst = ok ? 0 : 10061;
    r.row.dacNull = false;
    results.push_back(r);
  };
  add("ok-1", true, true);
  add("T\xFCr\t2\\\"x\x01", false, true);
  add("ok-2", true, true);
  add("never", false, false);
  add("10.1.2.3", false, true);
  return results;
}

// The non-ok names of Results in the order they were added, including the one that never started.
const std::vector<std::string> kFailed = {"T\xFCr\t2\\\"x\x01", "never", "10.1.2.3"};

TEST(FleetRerun, ReadsItsOwnTableAndJson) {
  std::vector<std::string> names;
  EXPECT_EQ(FailedTerminals(FormatTable(Results()), names), "");
  EXPECT_EQ(names, kFailed);
  EXPECT_EQ(FailedTerminals(FormatJson("op", "*STO", Results()), names), "");
  EXPECT_EQ(names, kFailed);
  // CR LF line ends (a copy through another system) and JSON's other spellings.
  std::string crlf;
  // Puts a CR before every LF, so the table is read with CR LF line ends.
  for (char c : FormatTable(Results())) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(FailedTerminals(crlf, names), "");
  EXPECT_EQ(names, kFailed);
  EXPECT_EQ(FailedTerminals(" \n{ \"terminals\" : [ {\"result\":\"failed\", \"x\":[1,{\"a\":null}],"
                            "\"terminal\":\"\\u00e4\\/b\"}, {\"terminal\":\"c\",\"result\":\"ok\"} ],"
                            "\"user\":\"op\"}\n",
                            names),
            "");
  EXPECT_EQ(names, std::vector<std::string>{"\xE4/b"});
  // All ok: nothing to run again, and that is no error.
  EXPECT_EQ(FailedTerminals("terminal\tresult\texit\nt\tok\t0\n", names), "");
  EXPECT_EQ(names, std::vector<std::string>{});
}

TEST(FleetRerun, RefusesWhatIsNoResult) {
  const std::vector<std::string> bad = {
      "",
      "10.1.2.3\n10.1.2.4\n",
      "terminal\tresult\nbroken\\q\tfailed\n",
      "terminal\tresult\n\tfailed\n",
      "terminal\tresult\nonly-a-name\n",
      "{\"terminals\":[{\"terminal\":\"a\"}]}",
      "{\"terminals\":[{\"terminal\":\"a\",\"result\":\"failed\"}",
      "{\"user\":\"op\"}",
      "{\"terminals\":[{\"terminal\":\"\\u0100\",\"result\":\"failed\"}]}",
      "{\"terminals\":[{\"terminal\":\"\xE4\",\"result\":\"failed\"}]}",
      "{\"terminals\":[]} x",
  };
  for (const std::string& text : bad) {
    // Prefilled so that each refusal also proves the vector is emptied.
    std::vector<std::string> names = {"left"};
    EXPECT_NE(FailedTerminals(text, names), "") << text;
    EXPECT_EQ(names, std::vector<std::string>{}) << text;
  }
}

}  // namespace
}  // namespace fleet

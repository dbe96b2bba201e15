/*
 * Tests the policy functions against fixed results. Each run cause is built by Ended and fed to
 * JudgeRun with its expected verdict. The file also checks the parsing of velqreg's connect
 * failure line, the bounds of the retry and slot waits at both ends of random's range, and the
 * escaping SafeFileName applies to terminal names. Ended and Connect build inputs that differ only
 * in exit status, last line and row status, so each case isolates one branch.
 */
#include "tools/velqfleet/fleet_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fleet {
namespace {

// A run that exited with status and last line, its row with TrmDst dst
// (-1: NULL) and TrmDac 0.
TerminalResult Ended(int status, const std::string& lastLine, long dst, bool row = true) {
  TerminalResult r;
  r.terminal = std::string("t");  // g++ 12 -O3 misreads the assignment of a short literal (-Wrestrict)
  r.started = true;
  r.exited = true;
  r.exitStatus = status;
  r.lastLine = lastLine;
  r.row.kind = row ? RowKind::kFound : RowKind::kMissing;
  // A negative dst marks TrmDst NULL and stores 0, so the ok case (exit 0, dst -1) passes IsOk,
  // which needs dstNull and a TrmDac other than 1; dac is fixed at 0 for the same reason.
  r.row.dstNull = dst < 0;
  r.row.dst = dst < 0 ? 0 : dst;
  r.row.dacNull = false;
  r.row.dac = 0;
  return r;
}

// Builds the exact line ConnectFailureStatus looks for; a case pairs it with the low 8 bits of the
// same status as its exit, which JudgeRun requires before it trusts the line.
std::string Connect(int status) {
  return "Datenbankverbindung fehlgeschlagen, Fehler: " + std::to_string(status);
}

TEST(FleetPolicy, JudgesEachCause) {
  struct Case {
    const char* name;
    TerminalResult run;
    RunVerdict verdict;
  };
  // With timedOut the run is transient because JudgeRun checks timedOut before the exit status;
  // the same exit 143 without it falls through, since 143 is neither 2006's low byte (214) nor
  // 2013's (221), to a permanent verdict.
  TerminalResult timedOut = Ended(143, "", 10004);
  timedOut.timedOut = true;
  TerminalResult stopped = Ended(143, "", 10004);
  // killed has exited false, which JudgeRun ranks permanent right after the timedOut check;
  // neverStarted keeps the default started false and is judged permanent before anything else is
  // read.
  TerminalResult killed = Ended(-1, "", -1);
  killed.exited = false;
  killed.endSignal = 9;
  TerminalResult neverStarted;
  // In "1040 line but another exit" the line alone is not enough: exit 0 is not 1040 & 0xFF (16),
  // so the row's 501 decides. "connection lost in the run (2013)" exits with 221, its low byte,
  // and is transient even though its row holds 10061.
  const std::vector<Case> cases = {
      {"ok", Ended(0, "200 OK", -1), RunVerdict::kOk},
      {"too many connections", Ended(1040 & 0xFF, Connect(1040), -1), RunVerdict::kNoSlot},
      {"account's connection limit", Ended(1203 & 0xFF, Connect(1203), -1), RunVerdict::kNoSlot},
      {"1040 line but another exit", Ended(0, Connect(1040), 501), RunVerdict::kPermanent},
      {"database host unreachable", Ended(2003 & 0xFF, Connect(2003), -1), RunVerdict::kTransient},
      {"database socket missing", Ended(2002 & 0xFF, Connect(2002), -1), RunVerdict::kTransient},
      {"database login refused", Ended(1045 & 0xFF, Connect(1045), -1), RunVerdict::kPermanent},
      {"database unknown", Ended(1049 & 0xFF, Connect(1049), -1), RunVerdict::kPermanent},
      {"connection lost in the run (2013)", Ended(2013 & 0xFF, "200 OK", 10061), RunVerdict::kTransient},
      {"connection gone in the run (2006)", Ended(2006 & 0xFF, "", -1), RunVerdict::kTransient},
      {"lost connection made good", Ended(0, "200 OK", 2013), RunVerdict::kTransient},
      {"terminal refused", Ended(0, "", 10061), RunVerdict::kTransient},
      {"terminal timed out", Ended(0, "", 10060), RunVerdict::kTransient},
      {"terminal silent", Ended(0, "", 10035), RunVerdict::kTransient},
      {"connect time ran out", Ended(0, "", 10053), RunVerdict::kTransient},
      {"terminal reset", Ended(0, "", 10054), RunVerdict::kTransient},
      {"terminal hung up", Ended(0, "", 10058), RunVerdict::kTransient},
      {"terminal login refused", Ended(0, "Anmeldung an Term. fehlgeschlagen, Fehler 530530", 530),
       RunVerdict::kPermanent},
      {"unexpected reply", Ended(0, "501", 501), RunVerdict::kPermanent},
      {"name not found", Ended(0, "", 11001), RunVerdict::kPermanent},
      {"no row", Ended(0, "200 OK", -1, false), RunVerdict::kPermanent},
      {"row update refused", Ended(1644 & 0xFF, "200 OK", -1), RunVerdict::kPermanent},
      {"column right missing", Ended(1143 & 0xFF, "200 OK", -1), RunVerdict::kPermanent},
      {"bad command line", Ended(91, "falscher Modus !!!", -1), RunVerdict::kPermanent},
      {"stopped by the time-out", timedOut, RunVerdict::kTransient},
      {"stopped by a signal", stopped, RunVerdict::kPermanent},
      {"killed", killed, RunVerdict::kPermanent},
      {"never started", neverStarted, RunVerdict::kPermanent},
  };
  // The case name is streamed so a failing expectation shows which cause was misjudged.
  for (const Case& c : cases) EXPECT_EQ(JudgeRun(c.run), c.verdict) << c.name;
}

// A bare prefix, a tail with a non-digit and a line without the prefix all give 0, so only an
// all-digit tail of one to nine characters yields a status.
TEST(FleetPolicy, ConnectFailureLine) {
  EXPECT_EQ(ConnectFailureStatus(Connect(1040)), 1040);
  EXPECT_EQ(ConnectFailureStatus("Datenbankverbindung fehlgeschlagen, Fehler: "), 0);
  EXPECT_EQ(ConnectFailureStatus("Datenbankverbindung fehlgeschlagen, Fehler: 10x"), 0);
  EXPECT_EQ(ConnectFailureStatus("200 OK"), 0);
}

// Retry n's full wait is 1 * 2^(n-1) capped at 30: retry 5 gives 16, retry 6 gives 32 cut to 30,
// and retries from 30 up skip the power and take the cap. random 2 is clamped to just under 1, so
// the wait stays within the cap.
TEST(FleetPolicy, RetryWaitGrowsWithinHalfAndCap) {
  // random 0 gives half of the step, random near 1 all of it.
  const std::vector<std::pair<int, double>> full = {{1, 1}, {2, 2}, {3, 4}, {5, 16}, {6, 30},
                                                    {20, 30}, {1000, 30}};
  for (const auto& [retry, seconds] : full) {
    EXPECT_DOUBLE_EQ(RetryWaitSeconds(retry, 0), seconds / 2) << retry;
    EXPECT_NEAR(RetryWaitSeconds(retry, 0.9999999), seconds, 1e-4) << retry;
    EXPECT_LE(RetryWaitSeconds(retry, 2), kRetryCapSeconds) << retry;
  }
  // Retry 0 is raised to 1, so its half wait is 0.5. SlotWaitSeconds clamps random 1 to just below
  // 1 and -1 to 0, which keeps the wait inside [0.2, 1.0).
  EXPECT_DOUBLE_EQ(RetryWaitSeconds(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(SlotWaitSeconds(0), kSlotWaitMinSeconds);
  EXPECT_LT(SlotWaitSeconds(1), kSlotWaitMaxSeconds);
  EXPECT_GE(SlotWaitSeconds(-1), kSlotWaitMinSeconds);
}

// Letters go to lower case, and '.' is kept except at the start. "../etc/passwd" escapes its first
// '.' and both '/', so the file stays in the folder. Byte 0xFC and '%' become %FC and %25, so an
// escaped name cannot equal one that already holds %HH.
TEST(FleetPolicy, SafeFileNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.1.2.3", "10.1.2.3"},
      {"Hall-7_A", "hall-7_a"},
      {"../etc/passwd", "%2E.%2Fetc%2Fpasswd"},
      {".hidden", "%2Ehidden"},
      {"a b\\c:d", "a%20b%5Cc%3Ad"},
      {"T\xFCr%", "t%FCr%25"},
      {"..", "%2E."},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(SafeFileName(name), file) << name;
}

}  // namespace
}  // namespace fleet

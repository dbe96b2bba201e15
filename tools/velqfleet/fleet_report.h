// The outcome of each terminal's run and how velqfleet reports it: the
// tab-separated result table, the JSON document and the progress line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fleet {

// The terminal row as read after a run.
enum class RowKind {
  kNotRead,     // not read (the run never started)
  kFound,
  kMissing,     // the table has no row of that name
  kUnreadable,  // the database could not be read
};

struct RowState {
  RowKind kind = RowKind::kNotRead;
  bool dstNull = true;
  int64_t dst = 0;
  bool dacNull = true;
  int64_t dac = 0;
  int error = 0;  // the database status when kUnreadable
};

struct TerminalResult {
  std::string terminal;
  bool started = false;    // velqreg was started for it
  bool startFailed = false;  // velqreg was to be started but could not be
  bool exited = false;     // velqreg ended through exit (exitStatus valid)
  int exitStatus = -1;
  int endSignal = 0;       // the signal that ended velqreg when it did not exit
  bool killed = false;     // velqfleet killed it (after its grace)
  bool timedOut = false;   // --timeout ended the run
  std::string lastLine;    // velqreg's last line of standard output
  RowState row;
  double seconds = 0;      // the last run's duration
  int attempts = 0;        // runs of velqreg, retries included (not those without a slot)
  int slotWaits = 0;       // runs that found no free database connection
};

// The rule: ok only when velqreg exited with 0 and the terminal's row shows
// no status (TrmDst NULL) and is not active (TrmDac other than 1). A
// terminal without a row, or whose row could not be read, is not ok.
bool IsOk(const TerminalResult& result);

// "ok", "failed", or "not-started" for a terminal that was never tried.
const char* ResultText(const TerminalResult& result);

// The last line of a program's standard output: the text after the last
// line end once one line end at the very end is dropped (a CR before it
// too); "" for an output that is empty or ends in an empty line.
std::string LastLine(const std::string& output);

// What a result that is not ok means, in plain English, from the table of
// statuses: TrmDst when the row holds one, else the exit status (a stop
// signal, the tool's own status or the one database status the table
// knows for it), else the row ("the terminal has no row", "the row still
// reads active"); "" for an ok result and where nothing more is known.
std::string Meaning(const TerminalResult& result);

// The result table: a header line and one line per result in the given
// order, fields separated by TAB, each line ending in LF:
//   terminal result exit last_line trmdst trmdac seconds attempts meaning
// result is ResultText; exit is the exit status, "signal N" for a run ended by a signal and "-"
// for one that never started; trmdst and trmdac are the number, NULL, "-"
// without a row (or when not read) and "?" when the row could not be read;
// seconds has three decimals. TAB, CR, LF and backslash in a text are
// written as \t, \r, \n and \\, other control bytes as \xHH; the other
// bytes go out as they are (velqreg's texts are Latin-1).
std::string FormatTable(const std::vector<TerminalResult>& results);

// The same as one JSON document (with a final LF):
//   {"user":..,"mode":..,"ok":N,"failed":N,"terminals":[{"terminal":..,
//    "result":"ok"|"failed"|"not-started","exit":N|null,"signal":N|null,
//    "timed_out":bool,"last_line":..,"row":"found"|"missing"|"unreadable"|
//    "not read","trmdst":N|null,"trmdac":N|null,"seconds":N.NNN,
//    "attempts":N,"meaning":..},...]}
// ("failed" counts every terminal that is not ok.)
// Texts are read as Latin-1 and written as UTF-8.
std::string FormatJson(const std::string& user, const std::string& mode,
                       const std::vector<TerminalResult>& results);

// Counts for the progress line.
struct Progress {
  size_t total = 0;
  size_t done = 0;     // runs that have ended, ok or not
  size_t failed = 0;   // of those, the ones not ok
  size_t running = 0;
  double elapsedSeconds = 0;
};

// seconds as short as it reads: "2", "0.5", "1.25".
std::string FormatSeconds(double seconds);

// "velqfleet: 12/200 done, 2 failed, 4 running, 184 left, 0:13"
std::string FormatProgress(const Progress& progress);

}  // namespace fleet

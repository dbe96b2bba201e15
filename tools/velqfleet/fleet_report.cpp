/*
 * Turns each terminal's TerminalResult into text. IsOk decides ok, ResultText and Meaning name the
 * outcome, and FormatTable and FormatJson write one line or object per result in the given order,
 * escaping texts with TableText or JsonText. Meaning looks for an explanation first in the row's
 * TrmDst, then in the exit status through ExitMeaning, then in the row state, using the lookups
 * from support/status_table.h. LastLine cuts a program's output down to its last line, and
 * FormatProgress builds the running count line from a Progress.
 */
#include "tools/velqfleet/fleet_report.h"

#include <cmath>
#include <cstdio>

#include "support/status_table.h"

namespace fleet {

namespace {

// Negative durations print as 0.000. Three decimals round, so 0.01234 gives 0.012 and 1.5 gives
// 1.500.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
  return text;
}

// Lower-case hex of one byte, shared by both escapers: 0x01 gives "01".
std::string Hex2(unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  return {kDigits[c >> 4], kDigits[c & 15]};
}

// Escapes a text for the tab-separated table so it never adds a field or line. TAB, CR, LF and
// backslash get letter escapes, other bytes below 0x20 and 0x7f become \xHH, and bytes from 0x80
// up pass unchanged.
std::string TableText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x" + Hex2(c);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00" + Hex2(c);
        } else if (c >= 0x80) {
          // Latin-1 to UTF-8: two bytes for U+0080 to U+00FF.
          out.push_back(static_cast<char>(0xC0 | (c >> 6)));
          out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

// The exit column: "-" before a start, the exit status when velqreg exited, else the ending
// signal.
std::string ExitText(const TerminalResult& r) {
  if (!r.started) return "-";
  if (r.exited) return std::to_string(r.exitStatus);
  // A Windows run ended through its job object has no signal to show.
  if (r.endSignal == 0) return "killed";
  return "signal " + std::to_string(r.endSignal);
}

// TrmDst and TrmDac cells: the number or NULL only for a found row, "?" for an unreadable one, and
// "-" when missing or not read. JsonColumn folds everything but a found non-NULL value into null.
std::string ColumnText(const RowState& row, bool isNull, int64_t value) {
  switch (row.kind) {
    case RowKind::kFound: return isNull ? "NULL" : std::to_string(value);
    case RowKind::kUnreadable: return "?";
    case RowKind::kMissing:
    case RowKind::kNotRead: break;
  }
  return "-";
}

std::string JsonColumn(const RowState& row, bool isNull, int64_t value) {
  if (row.kind != RowKind::kFound || isNull) return "null";
  return std::to_string(value);
}

const char* RowKindText(RowKind kind) {
  switch (kind) {
    case RowKind::kFound: return "found";
    case RowKind::kMissing: return "missing";
    case RowKind::kUnreadable: return "unreadable";
    case RowKind::kNotRead: break;
  }
  return "not read";
}

// The meaning of velqreg's exit status: a stop signal it reports as 128 + N,
// else the table's entry whose exit status it is, when exactly one is.
std::string ExitMeaning(int exitStatus) {
  // 129, 130 and 143 are 128 plus signals 1, 2 and 15, and they are answered before any table
  // lookup.
  if (exitStatus == 129 || exitStatus == 130 || exitStatus == 143) {
    return "stopped by signal " + std::to_string(exitStatus - 128);
  }
  size_t count = 0;
  const StatusEntry* entries = StatusEntries(&count);
  const StatusEntry* match = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const StatusEntry& e = entries[i];
    // Only database and tool statuses can become exit statuses. An entry counts only when it
    // covers a single number (last equals number) and ExitStatusOf maps that number to this exit.
    bool exits = e.origin == StatusOrigin::kDatabaseServer || e.origin == StatusOrigin::kDatabaseClient ||
                 e.origin == StatusOrigin::kTool;
    if (!exits || e.last != e.number || ExitStatusOf(e.number) != exitStatus) continue;
    // A second match makes the exit ambiguous, so the lookup gives "" at once.
    if (match != nullptr) return "";
    match = &e;
  }
  // 255 also stands for every status whose low 8 bits are 0.
  if (match == nullptr || exitStatus == 255) return "";
  return match->meaning;
}

}  // namespace

// Checked in order: not started, then a failed start, then a TrmDst the status table describes,
// then how velqreg ended, then its exit status, and last the row itself. Because of this order,
// exit 143 with a described TrmDst shows the row's meaning.
std::string Meaning(const TerminalResult& r) {
  if (IsOk(r)) return "";
  if (!r.started && !r.startFailed) return "not started: the fleet stopped before its turn";
  if (r.startFailed) return "velqreg could not be started";
  if (r.row.kind == RowKind::kFound && !r.row.dstNull) {
    const StatusEntry* entry = DescribeStatus(static_cast<int32_t>(r.row.dst));
    if (entry != nullptr) return entry->meaning;
  }
  // A started run that did not exit and has endSignal 0 was ended with no signal to show.
  if (r.started && !r.exited && r.endSignal == 0) return "killed by velqfleet after its grace";
  if (r.started && !r.exited) return "ended by signal " + std::to_string(r.endSignal);
  if (r.started && r.exitStatus != 0) return ExitMeaning(r.exitStatus);
  if (r.row.kind == RowKind::kMissing) return "the terminal has no row";
  if (r.row.kind == RowKind::kFound && !r.row.dacNull && r.row.dac == 1) return "the row still reads active";
  return "";
}

bool IsOk(const TerminalResult& r) {
  return r.started && r.exited && r.exitStatus == 0 && r.row.kind == RowKind::kFound &&
         r.row.dstNull && (r.row.dacNull || r.row.dac != 1);
}

// Only a run that was never tried and did not fail to start is "not-started"; a startFailed run is
// "failed".
const char* ResultText(const TerminalResult& r) {
  if (IsOk(r)) return "ok";
  if (!r.started && !r.startFailed) return "not-started";
  return "failed";
}

// Drops one trailing LF, then one CR, and keeps what follows the last remaining LF. "a\nb\n" gives
// "b", while "x\n\n" gives "" because only one line end is dropped.
std::string LastLine(const std::string& output) {
  std::string text = output;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  size_t lineEnd = text.rfind('\n');
  return lineEnd == std::string::npos ? text : text.substr(lineEnd + 1);
}

std::string FormatTable(const std::vector<TerminalResult>& results) {
  std::string out = "terminal\tresult\texit\tlast_line\ttrmdst\ttrmdac\tseconds\tattempts\tmeaning\n";
  for (const TerminalResult& r : results) {
    out += TableText(r.terminal) + "\t" + ResultText(r) + "\t" + ExitText(r) + "\t" +
           TableText(r.lastLine) + "\t" + ColumnText(r.row, r.row.dstNull, r.row.dst) + "\t" +
           ColumnText(r.row, r.row.dacNull, r.row.dac) + "\t" + Seconds(r.seconds) + "\t" +
           std::to_string(r.attempts) + "\t" + TableText(Meaning(r)) + "\n";
  }
  return out;
}

std::string FormatJson(const std::string& user, const std::string& mode,
                       const std::vector<TerminalResult>& results) {
  size_t ok = 0;
  // failed is written as size minus ok, so not-started runs and failed starts count as failed.
  for (const TerminalResult& r : results) ok += IsOk(r) ? 1 : 0;
  std::string out = "{\"user\":" + JsonText(user) + ",\"mode\":" + JsonText(mode) +
                    ",\"ok\":" + std::to_string(ok) +
                    ",\"failed\":" + std::to_string(results.size() - ok) + ",\"terminals\":[";
  bool first = true;
  // first puts a comma before every object but the first, and each object starts on its own line.
  for (const TerminalResult& r : results) {
    if (!first) out += ",";
    first = false;
    // exit is a number only for a run that exited and signal only for one started but not exited,
    // so at most one is non-null; a run that never started has both null.
    out += "\n{\"terminal\":" + JsonText(r.terminal) + ",\"result\":\"" + ResultText(r) +
           "\",\"exit\":" +
           (r.started && r.exited ? std::to_string(r.exitStatus) : "null") + ",\"signal\":" +
           (r.started && !r.exited ? std::to_string(r.endSignal) : "null") +
           ",\"timed_out\":" + (r.timedOut ? "true" : "false") +
           ",\"last_line\":" + JsonText(r.lastLine) + ",\"row\":\"" + RowKindText(r.row.kind) +
           "\",\"trmdst\":" + JsonColumn(r.row, r.row.dstNull, r.row.dst) +
           ",\"trmdac\":" + JsonColumn(r.row, r.row.dacNull, r.row.dac) +
           ",\"seconds\":" + Seconds(r.seconds) + ",\"attempts\":" + std::to_string(r.attempts) +
           ",\"meaning\":" + JsonText(Meaning(r)) + "}";
  }
  out += "]}\n";
  return out;
}

// %g drops trailing zeros: 2 gives "2" and 0.5 gives "0.5".
std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string FormatProgress(const Progress& p) {
  // Requires done + running <= total, since the size_t subtraction would wrap below zero.
  size_t left = p.total - p.done - p.running;
  // Elapsed time is floored to whole seconds and shown as minutes:seconds, so 73.9 gives 1:13; a
  // negative time shows 0:00.
  long whole = static_cast<long>(std::floor(p.elapsedSeconds < 0 ? 0 : p.elapsedSeconds));
  char clock[32];
  std::snprintf(clock, sizeof clock, "%ld:%02ld", whole / 60, whole % 60);
  return "velqfleet: " + std::to_string(p.done) + "/" + std::to_string(p.total) + " done, " +
         std::to_string(p.failed) + " failed, " + std::to_string(p.running) + " running, " +
         std::to_string(left) + " left, " + clock;
}

}  // namespace fleet

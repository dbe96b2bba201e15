/*
 * Provides the shared pieces of the velqfleet end-to-end tests: a temporary run root holding a
 * login file, a launcher that starts velqfleet in it with the test database port in its
 * environment, and masks that replace run-dependent durations and stamps so that outputs compare
 * exactly. A FleetRoot has to exist before RunVelqfleet, which takes its working folder, and
 * ResetFleetTables sets the database tables to a known state before a run.
 */
#include "tests/kit/fleet_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/kit/test_db.h"
#include "tests/kit/text.h"

namespace {

// True only when text[from, to) is a non-empty run of ASCII digits lying inside text; an empty or
// out-of-range span gives false, so callers need not check bounds first.
bool Digits(const std::string& text, size_t from, size_t to) {
  if (from >= to || to > text.size()) return false;
  for (size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A duration "digits.ddd" at text[from, to): masked as <s>.
bool IsSeconds(const std::string& text, size_t from, size_t to) {
  // Needs at least one digit, a dot and then exactly three digits: for "12.345" (from 0, to 6) the
  // dot is at to-4 = 2 and both digit runs pass; "1.23" is shorter than five characters and fails.
  return to >= from + 5 && text[to - 4] == '.' && Digits(text, from, to - 4) &&
         Digits(text, to - 3, to);
}

}  // namespace

// Durations: the seventh field of a table line, or the JSON "seconds"
// value.
std::string MaskSeconds(const std::string& text) {
  std::string masked;
  for (const std::string& line : SplitLines(text)) {
    std::string out = line;
    size_t field = 0;
    // Skips six tabs so that field ends at the start of the seventh field; a line with fewer than
    // six tabs leaves field at npos and that field is not masked.
    for (int tabs = 0; tabs < 6 && field != std::string::npos; ++tabs) {
      field = line.find('\t', field);
      if (field != std::string::npos) ++field;
    }
    if (field != std::string::npos) {
      size_t end = line.find('\t', field);
      if (end == std::string::npos) end = line.size();
      // Only a value shaped like a duration is replaced, so the header's "seconds" label and other
      // non-numeric text stay as they are.
      if (IsSeconds(line, field, end)) out = line.substr(0, field) + "<s>" + line.substr(end);
    }
    const std::string key = "\"seconds\":";
    size_t at = out.find(key);
    if (at != std::string::npos) {
      size_t from = at + key.size();
      size_t to = out.find_first_of(",}", from);
      // The JSON value runs up to the next comma or closing brace; only the first "seconds" key on
      // each line is looked at.
      if (to != std::string::npos && IsSeconds(out, from, to)) out.replace(from, to - from, "<s>");
    }
    masked += out + "\n";
  }
  return masked;
}

// The stamp of a row a run has written; the initial row stays as it is.
std::string MaskStamp(const std::string& row) {
  // A written row starts with fourteen digits followed by a tab; only those fourteen are replaced,
  // so the rest of the row is still compared as written, and kInitialTerminalRow comes back
  // unchanged even if it has that shape.
  if (row == kInitialTerminalRow || row.size() < 15 || row[14] != '\t' || !Digits(row, 0, 14)) {
    return row;
  }
  return "<stamp>" + row.substr(14);
}

std::string Ended(const std::string& status) {
  // Every field after the stamp is fixed, so a row only matches when the given status is the fifth
  // field and the other fields are exactly these values.
  return "<stamp>\top\tRegistry\t40\t" + status + "\t0\t0\n";
}

// work_ is built from root_.path(), which works because root_ is declared before work_ and is
// therefore constructed first.
FleetRoot::FleetRoot() : work_(MakeRunRoot(root_.path())) {
  EXPECT_TRUE(WriteTestLoginFile(root_.path(), "FLEET"));
}

ProcessResult RunVelqfleet(const FleetRoot& root, const std::vector<std::string>& args,
                           double timeLimit,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           std::function<void(pid_t)> whileRunning) {
  // Each argument goes through ToolArgument; the caller's env pairs come after the port entry, so
  // a MYSQL_TCP_PORT among them replaces it when Launch merges the environment.
  std::vector<std::string> argv = ToolCommand("velqfleet");
  for (const std::string& arg : args) argv.push_back(ToolArgument(arg));
  ProcessOptions options;
  options.workingDir = root.work();
  options.env = {{"MYSQL_TCP_PORT", std::to_string(TestDbPort())}};
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.timeLimitSeconds = timeLimit;
  options.whileRunning = std::move(whileRunning);
  return RunProcess(argv, options);
}


bool WriteScript(const std::string& path, const std::string& body) {
  // The shebang is added here, so body holds only the commands.
  if (!WriteFileBytes(path, "#!/bin/sh\n" + body)) {
    ADD_FAILURE() << "cannot write " << path;
    return false;
  }
  if (chmod(path.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot make " << path << " executable";
    return false;
  }
  return true;
}

void ResetFleetTables() {
  // Both tables are emptied and then a single location row is inserted, so every test starts from
  // the same rows whatever earlier tests left.
  TestDbExec("DELETE FROM QXSYSTEM.QXS1140TRM");
  TestDbExec("DELETE FROM QXSYSTEM.QXS113STO");
  TestDbExec("INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES ('4711', 1)");
}

/*
 * Drives one whole velqreg run and masks what differs from run to run. RunVelqregCase builds a
 * fresh run root with login and settings files, resets the terminal rows, can start a velqterm
 * listener, runs the tool against the test server's port, then compares exit, output, log, row and
 * received lines with the case. Every expected text has "{T}" filled with the run's terminal name
 * by FillTerminalName. MaskStartStamps and MaskRowStamp put kStampMask in place of 14-digit
 * stamps, so the expectations can be fixed text.
 */
#include "tests/kit/velqreg_run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"
#include "tests/kit/velqterm_process.h"

namespace {

// The same port for every case's velqterm; only the address differs between cases.
constexpr int kTerminalPort = 5010;
constexpr const char* kStartPrefix = "Start : ";
constexpr size_t kStampLength = 14;

// False when the range runs past the end of text, so callers never read beyond it.
bool DigitsAt(const std::string& text, size_t at, size_t count) {
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::vector<std::string> FillAll(const std::vector<std::string>& texts, const std::string& name) {
  std::vector<std::string> filled;
  for (const std::string& text : texts) filled.push_back(FillTerminalName(text, name));
  return filled;
}

}  // namespace

std::string RunLogStart() {
  return std::string("\n\n========================================>\n") + kStartPrefix + kStampMask +
         "\n";
}

// Copies the log up to each "Start : " and writes the mask in place of a 14-digit stamp; when
// fewer digits follow, as in "Start : 12x", nothing is masked and the search resumes just after
// the prefix.
std::string MaskStartStamps(const std::string& log) {
  std::string masked;
  size_t from = 0;
  for (;;) {
    size_t at = log.find(kStartPrefix, from);
    if (at == std::string::npos) break;
    size_t stamp = at + std::strlen(kStartPrefix);
    masked.append(log, from, stamp - from);
    if (DigitsAt(log, stamp, kStampLength)) {
      masked.append(kStampMask);
      from = stamp + kStampLength;
    } else {
      from = stamp;
    }
  }
  masked.append(log, from, std::string::npos);
  return masked;
}

std::string MaskRowStamp(const std::string& row) {
  // A row still carrying the initial stamp is returned unmasked, so a run that never updated
  // TrmDtd compares equal to kInitialTerminalRow itself.
  if (!DigitsAt(row, 0, kStampLength) || row.compare(0, kStampLength, kInitialTerminalRow, kStampLength) == 0) {
    return row;
  }
  return kStampMask + row.substr(kStampLength);
}

std::string EndedRow(const std::string& user, const std::string& status) {
  return std::string(kStampMask) + "\t" + user + "\tRegistry\t40\t" + status + "\t0\t0\n";
}

std::string FillTerminalName(const std::string& text, const std::string& name) {
  std::string filled;
  size_t from = 0;
  for (;;) {
    size_t at = text.find("{T}", from);
    if (at == std::string::npos) break;
    filled.append(text, from, at - from);
    filled.append(name);
    // Skips the three characters of "{T}"; the appended name is never searched, so a name holding
    // "{T}" is not expanded again.
    from = at + 3;
  }
  filled.append(text, from, std::string::npos);
  return filled;
}

double RunVelqregCase(const VelqregCase& c) {
  // -1 marks a run that could not start; RequireTestDb has already recorded the failure.
  if (!RequireTestDb()) return -1;
  TempDir root;
  const std::string work = MakeRunRoot(root.path());
  const std::string user = c.dbUser.empty() ? TestDbUser() : c.dbUser;
  // wrongDbPassword takes precedence over any dbPassword the case gives.
  const std::string password = c.wrongDbPassword      ? "not-the-password"
                               : c.dbPassword.empty() ? TestDbPassword()
                                                      : c.dbPassword;
  // With loginFile false no file is written, as in a run from a folder where the tool finds none.
  if (c.loginFile && !WriteLoginFile(root.File("Files/Orvantis.Ini"), user, password, kRunDbSystem, c.net8)) {
    return -1;
  }
  if (!c.settings.empty()) {
    EXPECT_TRUE(WriteFileBytes(work + "/VELQUARD." + kRunDbSystem + ".INI", c.settings));
  }

  // emptyName wins over terminalName, which wins over the address.
  const std::string name = c.emptyName ? "" : c.terminalName.empty() ? c.address : c.terminalName;
  std::vector<std::string> rows = {name};
  if (!c.sibling.empty()) rows.push_back(c.sibling);
  for (const std::string& row : rows) {
    // Clears rows left by earlier runs, matching by bytes with BINARY; an empty name is only
    // deleted when the case asks for an empty name.
    if (row.empty() && !c.emptyName) continue;
    TestDbExec("DELETE FROM QXSYSTEM.QXS1140TRM WHERE TrmNam = BINARY " + SqlQuote(row));
  }
  // Inserting after the deletes makes each run start from the values of kInitialTerminalRow.
  if (c.insertRow) InsertTerminalRow(name);
  if (!c.sibling.empty()) InsertTerminalRow(c.sibling);

  std::unique_ptr<VelqtermProcess> terminal;
  if (c.listen) {
    terminal = std::make_unique<VelqtermProcess>(c.terminal, c.address, kTerminalPort);
    if (!terminal->ready()) {
      ADD_FAILURE() << "velqterm does not listen on " << c.address << ":" << kTerminalPort << ": "
                    << terminal->Output();
      return -1;
    }
  }

  std::vector<std::string> argv = ToolCommand("velqreg");
  for (const std::string& arg : FillAll(c.args, name)) argv.push_back(ToolArgument(arg));
  ProcessOptions options;
  options.workingDir = work;
  // The port comes first so the case's own env entries follow it.
  options.env = {{"MYSQL_TCP_PORT", std::to_string(TestDbPort())}};
  options.env.insert(options.env.end(), c.env.begin(), c.env.end());
  options.timeLimitSeconds = c.timeLimit;
  if (c.during) {
    const VelqtermProcess* peer = terminal.get();
    // Captures c by reference and the terminal pointer; both outlive the RunProcess call that
    // invokes it.
    options.whileRunning = [&c, peer](pid_t pid) { c.during({pid, peer}); };
  }
  // beforeRun and afterRun run in this process around the tool's whole run, not while it is
  // running.
  if (c.beforeRun) c.beforeRun();
  ProcessResult result = RunProcess(argv, options);
  if (c.afterRun) c.afterRun();

  EXPECT_FALSE(result.timedOut) << "velqreg still ran after " << c.timeLimit << " s";
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.endSignal, c.endSignal);
  // The cases give their texts with "\n"; ToolText makes them the tool's.
  EXPECT_EQ(result.out, ToolText(FillTerminalName(c.out, name)));
  EXPECT_EQ(result.err, ToolText(FillTerminalName(c.err, name)));
  // The log must be exactly the banner and start line followed by the case's records.
  EXPECT_EQ(MaskStartStamps(ReadFileBytes(root.File("Orvantis_php/log/VelqLog.txt"))),
            ToolText(RunLogStart() + FillTerminalName(c.log, name)));
  EXPECT_EQ(MaskRowStamp(TerminalRow(name)), c.row);
  if (!c.sibling.empty()) {
    // The sibling row is compared unmasked: it must keep even its initial stamp.
    EXPECT_EQ(TerminalRow(c.sibling), kInitialTerminalRow);
  }
  if (terminal) {
    // A terminal that was talked to ends by itself once the run has closed
    // the connection; its file of received lines is then complete.
    if (!c.received.empty() && c.terminalEnds) {
      // Waiting for its exit before reading ensures the received-lines file is complete.
      EXPECT_EQ(terminal->WaitForExit(10), 0) << terminal->Output();
    }
    EXPECT_EQ(terminal->ReceivedLines(), FillAll(c.received, name));
  }
  return result.seconds;
}

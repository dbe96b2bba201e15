// The setup an operator makes from the packages alone, walked end to end on
// an empty server of its own: the schema and the grants from the installed
// schema.sql, the login written and checked with the installed velqlogin, a
// *STO and a *GEN transfer of the installed velqreg to the installed
// velqterm. Then velqlogin check against each problem it reports.
// Loopback addresses of these tests: 127.0.4.N.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/status_table.h"
#include "tests/kit/loopback_peer.h"
#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"
#include "tests/kit/text.h"

namespace {

// The packages of this build, unpacked once per process with dpkg -x into a root of its own.
const std::string& Installed() {
  static TempDir root;
  static std::string usr;
  if (usr.empty()) {
    // Where tests/package has scripts/package put them.
    const std::string packages = std::string(VELQ_BINARY_DIR) + "/packages";
    ProcessOptions options;
    options.timeLimitSeconds = 60;
    ProcessResult unpack = RunProcess(
        {"/bin/sh", "-c", "for deb in \"$0\"/velqreg_*.deb \"$0\"/velqterm_*.deb; do dpkg -x \"$deb\" \"$1\" || exit 1; done",
         packages, root.path()},
        options);
    if (unpack.exitStatus != 0) {
      ADD_FAILURE() << "dpkg -x failed: " << unpack.err;
      return usr;
    }
    usr = root.path() + "/usr";
  }
  return usr;
}

std::string Program(const std::string& name) { return Installed() + "/bin/" + name; }

// The installed schema.sql (its commented examples are read with the kit's
// CommentedStatements).
std::string InstalledSchema() { return ReadFileBytes(Installed() + "/share/velqreg/schema.sql"); }

// The setup guide's indented command and statement lines.
std::vector<std::string> GuideLines() {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(ReadFileBytes(std::string(VELQ_SOURCE_DIR) + "/docs/setup.md"))) {
    if (line.rfind("    ", 0) == 0) lines.push_back(line.substr(4));
  }
  return lines;
}

// The words of the guide's first command line that starts with prefix.
std::vector<std::string> GuideLine(const std::string& prefix) {
  for (const std::string& line : GuideLines()) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
      size_t end = line.find(' ', at);
      words.push_back(line.substr(at, end - at));
      at = end;
    }
    return words;
  }
  return {};
}

// The guide's statement that starts with prefix, up to its ';'.
std::string GuideStatement(const std::string& prefix) {
  std::string statement;
  for (const std::string& line : GuideLines()) {
    if (statement.empty() && line.rfind(prefix, 0) != 0) continue;
    statement += line + "\n";
    if (line.find(';') != std::string::npos) break;
  }
  return statement;
}

constexpr const char* kOperator = "velqop";
constexpr const char* kOperatorPassword = "op-Setup-2026";
constexpr const char* kTerminal = "127.0.4.1";

// Makes a database user name@127.0.0.1 with exactly the grants schema.sql
// shows.
void MakeUserAsSchemaShows(const std::string& name, const std::string& password) {
  std::string user = "'" + name + "'@'127.0.0.1'";
  TestDbExec("DROP USER IF EXISTS " + user);
  std::string grants = CommentedStatements(InstalledSchema(), "CREATE USER") +
                       CommentedStatements(InstalledSchema(), "GRANT");
  ASSERT_NE(grants.find("GRANT"), std::string::npos) << "schema.sql shows no grants";
  grants = ReplaceAll(grants, "'velqreg'@'10.1.2.%'", user);
  grants = ReplaceAll(grants, "'a password of its own'", SqlQuote(password));
  TestDbExec(grants);
}

// Loads the installed schema (it creates only what is missing) and makes
// the operator's database user with exactly the grants schema.sql shows.
void PrepareDatabase() {
  TestDbExec(InstalledSchema());
  MakeUserAsSchemaShows(kOperator, kOperatorPassword);
}

// A run root (<root>/Files, <root>/Orvantis_php/log, <root>/a/b) whose
// login file the installed velqlogin writes; DB_SYSTEM SETUP. owner, when
// given, is velqlogin's --owner.
std::string LayOutRoot(const TempDir& dir, const std::string& user = kOperator,
                       const std::string& password = kOperatorPassword, const std::string& owner = "") {
  std::string work = MakeRunRoot(dir.path());
  ProcessOptions options;
  options.input = password + "\n";
  options.timeLimitSeconds = 20;
  std::vector<std::string> argv = {Program("velqlogin"), "write", dir.File("Files/Orvantis.Ini"), "--user", user,
                                   "--db-system", "SETUP", "--net8", "127.0.0.1"};
  if (!owner.empty()) argv.insert(argv.end(), {"--owner", owner});
  ProcessResult written = RunProcess(argv, options);
  EXPECT_EQ(written.exitStatus, 0) << written.err;
  return work;
}

void CopyExampleSettings(const std::string& work) {
  ASSERT_TRUE(WriteFileBytes(work + "/VELQUARD.SETUP.INI",
                             ReadFileBytes(Installed() + "/share/velqreg/VELQUARD.EXAMPLE.INI")));
}

ProcessResult RunIn(const std::vector<std::string>& argv, const std::string& work,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
  ProcessOptions options;
  options.workingDir = work;
  options.timeLimitSeconds = 60;
  options.env = {{"MYSQL_TCP_PORT", std::to_string(TestDbPort())}};
  options.env.insert(options.env.end(), env.begin(), env.end());
  return RunProcess(argv, options);
}

TEST(Setup, FromTheInstalledPackagesToATransferOfEachMode) {
  ASSERT_TRUE(RequireTestDb());
  ASSERT_FALSE(Installed().empty());
  PrepareDatabase();
  // The example rows of schema.sql, for this terminal.
  TestDbExec("DELETE FROM QXSYSTEM.QXS1140TRM; DELETE FROM QXSYSTEM.QXS113STO");
  TestDbExec(ReplaceAll(CommentedStatements(InstalledSchema(), "INSERT"), "'10.1.2.30'", SqlQuote(kTerminal)));

  TempDir dir;
  std::string work = LayOutRoot(dir);
  CopyExampleSettings(work);
  ProcessResult check = RunIn({Program("velqlogin"), "check", "--terminal", kTerminal}, work);
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("All is well."), std::string::npos) << check.out;

  // The installed simulator as the setup guide's dry run starts it, on
  // this test's address, for both runs.
  std::vector<std::string> simulator = GuideLine("velqterm ");
  ASSERT_GE(simulator.size(), 3u) << "no velqterm line in docs/setup.md";
  simulator[0] = Program("velqterm");
  if (simulator.back() == "&") simulator.pop_back();
  for (size_t i = 1; i + 1 < simulator.size(); ++i) {
    if (simulator[i] == "--address") simulator[i + 1] = kTerminal;
  }
  TempDir termDir;
  simulator.insert(simulator.end(), {"--accepted", termDir.File("accepted"), "--ready-file", termDir.File("ready")});
  pid_t terminal = StartProcess(simulator, termDir.File("out"));
  ASSERT_GT(terminal, 0);
  for (int i = 0; i < 100 && !FileExists(termDir.File("ready")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(FileExists(termDir.File("ready"))) << ReadFileBytes(termDir.File("out"));

  // Delivered every setting: exit status 0, then TrmDst NULL and TrmDac 0.
  // The statement of the guide's "Reading the outcome", for this terminal.
  const std::string delivered = ReplaceAll(GuideStatement("SELECT TrmDst IS NULL"), "'10.1.2.30'", SqlQuote(kTerminal));
  ASSERT_NE(delivered.find("AS delivered"), std::string::npos) << delivered;
  for (const char* mode : {"*STO", "*GEN"}) {
    SCOPED_TRACE(mode);
    TestDbExec("UPDATE QXSYSTEM.QXS1140TRM SET TrmDst = 1, TrmDac = 1 WHERE TrmNam = " + SqlQuote(kTerminal));
    ProcessResult run = RunIn({Program("velqreg"), "operator", kTerminal, mode}, work);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(run.out, "200 OK\n");
    // A caller reads it with no more rights than the run account has.
    ProcessOptions options;
    options.timeLimitSeconds = 30;
    options.input = delivered;
    ProcessResult read = RunProcess({"/bin/sh", "-c", "exec mariadb \"$@\"", "mariadb", "--no-defaults", "--protocol=tcp", "--host=127.0.0.1",
                                     "--port=" + std::to_string(TestDbPort()), std::string("--user=") + kOperator,
                                     std::string("--password=") + kOperatorPassword, "--batch", "--skip-column-names"},
                                    options);
    EXPECT_EQ(read.exitStatus, 0) << read.err;
    EXPECT_EQ(read.out.substr(0, 2), "1\t") << read.out;
  }
  int status = 0;
  for (int i = 0; i < 200 && waitpid(terminal, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(termDir.File("out"));
  EXPECT_EQ(ReadFileLines(termDir.File("accepted")),
            (std::vector<std::string>{"STRING\tStoNr1\t4711", "STRING\tStoNr2\t4712", "STRING\tLanguage\tDE",
                                      "DWORD\tBellVolume\t5", std::string("STRING\tHostName\t") + kTerminal}));
}

struct CheckCase {
  std::string name;
  std::function<std::string(const TempDir&)> arrange;  // lays out the root; returns the folder to run in
  std::vector<std::string> args;                        // after "velqlogin check"
  std::vector<std::pair<std::string, std::string>> env;
  std::function<void()> undo;                           // restores the database
  int exitStatus;
  int problems;                                         // "PROBLEM" lines expected
  std::string says;                                     // a text of the report
};

// A root a run would succeed in; the run log holds a record of an earlier
// run, which the check leaves as it is.
std::string GoodRoot(const TempDir& dir) {
  std::string work = LayOutRoot(dir);
  CopyExampleSettings(work);
  EXPECT_TRUE(WriteFileBytes(dir.File("Orvantis_php/log/VelqLog.txt"), "an earlier run\n"));
  return work;
}

// The account the check runs as in the cases that need one without root's
// rights: nobody, by number.
constexpr const char* kUnprivileged = "65534";

// velqlogin check as that account (setpriv drops root's user, group and
// capabilities), from a root laid out for it: its login file and the run
// folders are its own, the log folder stays root's (mode 0755).
std::vector<std::string> CheckAsUnprivileged() {
  return {"/usr/bin/setpriv", std::string("--reuid=") + kUnprivileged, std::string("--regid=") + kUnprivileged,
          "--clear-groups", std::string(VELQ_BINARY_DIR) + "/velqlogin", "check"};
}

std::string RootForUnprivileged(const TempDir& dir) {
  std::string work = LayOutRoot(dir, kOperator, kOperatorPassword, std::string(kUnprivileged) + ":" + kUnprivileged);
  CopyExampleSettings(work);
  // The way down to the run folder is open to every account.
  ProcessOptions options;
  options.timeLimitSeconds = 20;
  ProcessResult open = RunProcess({"/bin/chmod", "0755", dir.path()}, options);
  EXPECT_EQ(open.exitStatus, 0) << open.err;
  return work;
}

TEST(Setup, CheckReportsEachProblem) {
  ASSERT_TRUE(RequireTestDb());
  ASSERT_FALSE(Installed().empty());
  PrepareDatabase();
  TestDbExec("INSERT IGNORE INTO QXSYSTEM.QXS1140TRM (TrmNam, TrmDac) VALUES (" + SqlQuote(kTerminal) + ", 0)");
  // A second user with the terminal grants only (no SELECT on the locations).
  TestDbExec("DROP USER IF EXISTS 'velqless'@'127.0.0.1'");
  TestDbExec("CREATE USER 'velqless'@'127.0.0.1' IDENTIFIED BY 'less-2026'");
  TestDbExec("GRANT SELECT (TrmNam), UPDATE ON QXSYSTEM.QXS1140TRM TO 'velqless'@'127.0.0.1'");
  // A third one with the grants of schema.sql but the columns velqfleet
  // reads, taken away on purpose.
  MakeUserAsSchemaShows("velqnofleet", "nofleet-2026");
  TestDbExec("REVOKE SELECT (TrmDst, TrmDac) ON QXSYSTEM.QXS1140TRM FROM 'velqnofleet'@'127.0.0.1'");

  const std::vector<CheckCase> cases = {
      {"good setup", GoodRoot, {"--terminal", kTerminal}, {}, nullptr, 0, 0, "All is well."},
      {"wrong folder", [](const TempDir& d) { return GoodRoot(d) + "/.."; }, {}, {}, nullptr, 1, 1,
       "ends with 1045 (exit status 21)"},
      {"missing file", GoodRoot, {"/nonexistent/Orvantis.Ini"}, {}, nullptr, 1, 1,
       "/nonexistent/Orvantis.Ini does not exist"},
      {"wrong password",
       [](const TempDir& d) {
         std::string work = LayOutRoot(d, kOperator, "not-the-password");
         CopyExampleSettings(work);
         return work;
       },
       {}, {}, nullptr, 1, 1, "ERROR 1045 (28000): Access denied for user 'velqop'@'127.0.0.1'"},
      {"server down", GoodRoot, {}, {{"MYSQL_TCP_PORT", std::to_string(ClosedPort())}}, nullptr, 1, 1,
       "ERROR 2002 (HY000): Can't connect to server on '127.0.0.1'"},
      {"missing table",
       [](const TempDir& d) {
         TestDbExec("RENAME TABLE QXSYSTEM.QXS113STO TO QXSYSTEM.QXS113STO_AWAY");
         return GoodRoot(d);
       },
       {}, {}, [] { TestDbExec("RENAME TABLE QXSYSTEM.QXS113STO_AWAY TO QXSYSTEM.QXS113STO"); }, 1, 1,
       "SELECT on QXSYSTEM.QXS113STO (the location query of *STO): ERROR 1146 (42S02): Table "
       "'QXSYSTEM.QXS113STO' doesn't exist"},
      {"missing grant",
       [](const TempDir& d) {
         std::string work = LayOutRoot(d, "velqless", "less-2026");
         CopyExampleSettings(work);
         return work;
       },
       // Nor what velqfleet reads: the second problem.
       {}, {}, nullptr, 1, 2,
       "SELECT on QXSYSTEM.QXS113STO (the location query of *STO): ERROR 1142 (42000): SELECT command denied to "
       "user 'velqless'@'127.0.0.1'"},
      {"missing SELECT on TrmDst and TrmDac",
       [](const TempDir& d) {
         std::string work = LayOutRoot(d, "velqnofleet", "nofleet-2026");
         CopyExampleSettings(work);
         return work;
       },
       {"--terminal", kTerminal}, {}, nullptr, 1, 1,
       "SELECT (TrmNam, TrmDst, TrmDac) on QXSYSTEM.QXS1140TRM (what velqfleet reads): ERROR 1143 (42000): SELECT "
       "command denied to user 'velqnofleet'@'127.0.0.1' for column 'TrmDst'"},
      {"settings statement with a syntax error",
       [](const TempDir& d) {
         std::string work = LayOutRoot(d);
         EXPECT_TRUE(WriteFileBytes(work + "/VELQUARD.SETUP.INI",
                                    ReplaceAll(ReadFileBytes(Installed() + "/share/velqreg/VELQUARD.EXAMPLE.INI"),
                                            "SQL001=SELECT", "SQL001=SELEKT")));
         return work;
       },
       {"--terminal", kTerminal}, {}, nullptr, 1, 1,
       "its statement fails: ERROR 1064 (42000): You have an error in your SQL syntax"},
      {"log folder not writable for the account", RootForUnprivileged, {}, {}, nullptr, 1, 1,
       "it does not exist and cannot be created in ../../Orvantis_php/log: Permission denied"},
      {"log not writable for the account",
       [](const TempDir& d) {
         std::string work = RootForUnprivileged(d);
         EXPECT_TRUE(WriteFileBytes(d.File("Orvantis_php/log/VelqLog.txt"), "root's log\n"));
         return work;
       },
       {}, {}, nullptr, 1, 1, "../../Orvantis_php/log/VelqLog.txt cannot be appended to: Permission denied"},
      {"log folder missing",
       [](const TempDir& d) {
         std::string work = GoodRoot(d);
         std::filesystem::remove_all(d.File("Orvantis_php/log"));
         return work;
       },
       {}, {}, nullptr, 1, 1, "the folder ../../Orvantis_php/log does not exist"},
      {"missing settings file", [](const TempDir& d) { return LayOutRoot(d); }, {}, {}, nullptr, 1, 1,
       "./VELQUARD.SETUP.INI does not exist here"},
      // The example statement reads the terminal's row, so it gives no row either.
      {"terminal without a row", GoodRoot, {"--terminal", "127.0.4.99"}, {}, nullptr, 1, 2,
       "terminal row '127.0.4.99' does not exist"},
      {"NET8 with a port",
       [](const TempDir& d) {
         std::string work = MakeRunRoot(d.path());
         EXPECT_TRUE(WriteLoginFile(d.File("Files/Orvantis.Ini"), kOperator, kOperatorPassword, "SETUP",
                                    "127.0.0.1:3306", LoginWriter::kDirect));
         CopyExampleSettings(work);
         return work;
       },
       {}, {}, nullptr, 1, 2, "holds a port"},
      {"empty LOGIN",
       [](const TempDir& d) {
         std::string work = MakeRunRoot(d.path());
         EXPECT_TRUE(WriteLoginFile(d.File("Files/Orvantis.Ini"), "", kOperatorPassword, "SETUP", "127.0.0.1",
                                    LoginWriter::kDirect));
         CopyExampleSettings(work);
         return work;
       },
       {}, {}, nullptr, 1, 2, "LOGIN is empty"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string work = c.arrange(dir);
    const bool unprivileged = c.name.find("for the account") != std::string::npos;
    std::vector<std::string> argv = unprivileged ? CheckAsUnprivileged()
                                                 : std::vector<std::string>{std::string(VELQ_BINARY_DIR) + "/velqlogin",
                                                                            "check"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string log = dir.File("Orvantis_php/log/VelqLog.txt");
    const bool hadLog = FileExists(log);
    const std::string logBefore = ReadFileBytes(log);
    ProcessResult r = RunIn(argv, work, c.env);
    if (c.undo) c.undo();
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    int problems = 0;
    const std::vector<std::string> lines = SplitLines(r.out);
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // The report's own format only: headings ending in ':', findings
      // indented by two spaces, and the summary as the last line.
      const bool heading = !line.empty() && line[0] != ' ' && line.back() == ':';
      EXPECT_TRUE(heading || line.rfind("  ", 0) == 0 || i + 1 == lines.size()) << "a line of another format: '"
                                                                                   << line << "'\n" << r.out;
      if (line.find("  PROBLEM ") != 0) continue;
      ++problems;
      // A status it names is explained as the table of statuses explains it.
      std::smatch number;
      if (!std::regex_search(line, number, std::regex("(?:error|ERROR) (-?[0-9]+)"))) continue;
      const StatusEntry* entry = FindStatus(std::stoi(number[1]));
      if (entry != nullptr) {
        EXPECT_NE(line.find(entry->meaning), std::string::npos) << line;
      }
    }
    EXPECT_EQ(problems, c.problems) << r.out;
    // The check leaves the run log as it found it.
    EXPECT_EQ(FileExists(log), hadLog);
    EXPECT_EQ(ReadFileBytes(log), logBefore);
    EXPECT_EQ(FolderEntries(dir.File("Orvantis_php/log")).size(), hadLog ? 1u : 0u);
    // The password never shows.
    EXPECT_EQ(r.out.find(kOperatorPassword), std::string::npos) << r.out;
  }
}

}  // namespace

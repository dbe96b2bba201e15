// velqlogin.exe under Wine beside the native velqlogin of this build: the
// password goes in on standard input, the file written is the native one's
// byte for byte, each program shows the other's file the same way, and
// velqreg's own lookup reads back every value. The login files of the
// end-to-end runs are written by the native velqlogin; this test is what
// makes them stand for the files of velqlogin.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/login_file.h"
#include "tests/kit/login_cases.h"
#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"

namespace {

const std::string kNative = std::string(VELQ_BINARY_DIR) + "/velqlogin";

ProcessResult Run(std::vector<std::string> argv, const std::string& input = "") {
  ProcessOptions options;
  options.input = input;
  options.timeLimitSeconds = 30;
  return RunProcess(argv, options);
}

// velqlogin.exe with args; paths among them are given as ToolPath makes them.
ProcessResult RunExe(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = ToolCommand("velqlogin");
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, input);
}

ProcessResult RunNative(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {kNative};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, input);
}

std::string Shown(const LoginCase& l) {
  return "LOGIN     = " + l.user + "\nPASS      = " + (l.password.empty() ? "" : "********") +
         "\nDB_SYSTEM = " + l.dbSystem + "\nNET8      = " + l.net8 + "\n";
}

TEST(VelqloginExe, WritesTheNativeFileAndEachShowsTheOthers) {
  ASSERT_TRUE(ToolsUnderWine()) << "this test is for velqlogin.exe under Wine";
  const std::vector<LoginCase> logins = LoginRoundTripCases();
  for (const LoginCase& l : logins) {
    SCOPED_TRACE(l.name);
    TempDir exeDir;
    TempDir nativeDir;
    const std::string exeFile = exeDir.File("Orvantis.Ini");
    const std::string nativeFile = nativeDir.File("Orvantis.Ini");
    ProcessResult w = RunExe({"write", ToolPath(exeFile), "--user", ToolArgument(l.user), "--db-system",
                              ToolArgument(l.dbSystem), "--net8", ToolArgument(l.net8)},
                             l.passwordInput);
    ASSERT_EQ(w.exitStatus, 0) << w.err;
    EXPECT_EQ(w.out, ToolText("velqlogin: wrote " + ToolPath(exeFile) + " (permissions of its folder)\n"));
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(FolderEntries(exeDir.path()), std::vector<std::string>{"Orvantis.Ini"}) << "temporary file left";
    ProcessResult n = RunNative(
        {"write", nativeFile, "--user", l.user, "--db-system", l.dbSystem, "--net8", l.net8},
        l.passwordInput);
    ASSERT_EQ(n.exitStatus, 0) << n.err;

    // The same bytes: no line-end translation, the same encryption.
    const std::string written = ReadFileBytes(exeFile);
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written, ReadFileBytes(nativeFile));

    const std::pair<const char*, std::string> expected[] = {
        {"LOGIN", l.user}, {"PASS", l.password}, {"DB_SYSTEM", l.dbSystem}, {"NET8", l.net8}};
    for (const auto& [key, value] : expected) {
      ReadLoginValue("", key, 0, exeFile.c_str());
      EXPECT_EQ(LoginValue, value) << key;
    }

    // Each program shows the other's file; the Windows one in text mode.
    ProcessResult nativeShows = RunNative({"show", exeFile});
    EXPECT_EQ(nativeShows.exitStatus, 0) << nativeShows.err;
    EXPECT_EQ(nativeShows.out, Shown(l));
    ProcessResult exeShows = RunExe({"show", ToolPath(nativeFile)});
    EXPECT_EQ(exeShows.exitStatus, 0) << exeShows.err;
    EXPECT_EQ(exeShows.out, ToolText(Shown(l)));
    EXPECT_EQ(exeShows.err, "");
  }
}

// Runs the same refused write with both programs (file stands for a path of
// this machine): the same exit status and message, and nothing written.
void RefusedByBoth(const std::vector<std::string>& args, const std::string& file, const std::string& input,
                   int exitStatus) {
  std::vector<std::string> exeArgs = args;
  std::vector<std::string> nativeArgs = args;
  for (std::string& arg : exeArgs) {
    if (arg == "FILE") arg = ToolPath(file);
  }
  for (std::string& arg : nativeArgs) {
    if (arg == "FILE") arg = file;
  }
  ProcessResult exe = RunExe(exeArgs, input);
  ProcessResult native = RunNative(nativeArgs, input);
  EXPECT_EQ(native.exitStatus, exitStatus) << native.err;
  EXPECT_EQ(exe.exitStatus, exitStatus) << exe.err;
  EXPECT_EQ(exe.out, "");
  EXPECT_FALSE(exe.err.empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  // The messages name the file; only where no path appears are they equal.
  if (args.empty() || std::find(args.begin(), args.end(), "FILE") == args.end() ||
      native.err.find(file) == std::string::npos) {
    EXPECT_EQ(exe.err, ToolText(native.err));
  }
}

TEST(VelqloginExe, RefusesLikeTheNativeOne) {
  ASSERT_TRUE(ToolsUnderWine()) << "this test is for velqlogin.exe under Wine";
  TempDir dir;
  const std::string file = dir.File("Orvantis.Ini");
  // A user of 97 characters cannot be stored.
  RefusedByBoth({"write", "FILE", "--user", std::string(97, 'u'), "--db-system", "DB", "--net8", "h"}, file,
                "pw\n", 1);
  // No password line at all.
  RefusedByBoth({"write", "FILE", "--user", "u", "--db-system", "DB", "--net8", "h"}, file, "", 1);
  // A folder that does not exist.
  RefusedByBoth({"write", "FILE", "--user", "u", "--db-system", "DB", "--net8", "h"}, dir.File("no/Orvantis.Ini"),
                "pw\n", 1);
  // A bad command line.
  RefusedByBoth({"show"}, file, "", 2);
  // No owner to give on Windows: --owner is refused, saying why.
  ProcessResult owner =
      RunExe({"write", ToolPath(file), "--user", "u", "--db-system", "DB", "--net8", "h", "--owner", "velqrun"}, "pw\n");
  EXPECT_EQ(owner.exitStatus, 1);
  EXPECT_NE(owner.err.find("--owner is not available on Windows"), std::string::npos) << owner.err;
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{});
}

// text without its "Option files" section: the option files a client reads
// are the platform's own (/etc/mysql/my.cnf here, my.ini in the Windows
// folders there), so that section differs by design.
std::string WithoutOptionFiles(const std::string& text) {
  std::string out;
  bool skipping = false;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(from, end - from);
    if (line.rfind("Option files", 0) == 0) {
      skipping = true;
    } else if (line.rfind("  ", 0) != 0) {
      skipping = false;
    }
    if (!skipping) out += line;
    from = end;
  }
  return out;
}

// velqlogin.exe check and the native velqlogin check, run in the same
// working folder against the private server with the run account: the same
// report (the Windows one in text mode) and exit status, for a good setup
// and for broken ones.
TEST(VelqloginExe, ChecksASetupLikeTheNativeOne) {
  ASSERT_TRUE(ToolsUnderWine()) << "this test is for velqlogin.exe under Wine";
  ASSERT_TRUE(RequireTestDb());
  const std::string terminal = NewTerminalRow("chk");
  const std::string settings =
      "[REGVAL]\nSQL001=SELECT 'a', 'b'\n[TYPE]\nTYP001=\"STRING\",\"DWORD\"\n[NAME]\nNAM001=\"One\",\"Two\"\n";
  struct Case {
    const char* name;
    std::string password;                         // of the login file
    bool settingsFile;                            // VELQUARD.CHK.INI in the working folder
    std::vector<std::string> args;                // after "check"
    int exitStatus;
    std::string says;                             // a text of the report
  };
  const Case cases[] = {
      {"good setup", TestDbPassword(), true, {"--terminal", terminal}, 0, "All is well."},
      {"wrong password", "not-the-password", true, {}, 1, "1045"},
      {"no settings file", TestDbPassword(), false, {}, 1, "VELQUARD.CHK.INI does not exist here"},
      {"terminal without a row", TestDbPassword(), true, {"--terminal", "127.0.4.98"}, 1,
       "terminal row '127.0.4.98' does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string work = MakeRunRoot(root.path());
    ASSERT_TRUE(WriteLoginFile(root.File("Files/Orvantis.Ini"), TestDbUser(), c.password, "CHK", "127.0.0.1"));
    if (c.settingsFile) {
      ASSERT_TRUE(WriteFileBytes(work + "/VELQUARD.CHK.INI", settings));
    }
    ProcessOptions options;
    options.workingDir = work;
    options.timeLimitSeconds = 60;
    options.env = {{"MYSQL_TCP_PORT", std::to_string(TestDbPort())}};
    std::vector<std::string> exeArgv = ToolCommand("velqlogin");
    std::vector<std::string> nativeArgv = {kNative};
    for (std::vector<std::string>* argv : {&exeArgv, &nativeArgv}) {
      argv->push_back("check");
      argv->insert(argv->end(), c.args.begin(), c.args.end());
    }
    ProcessResult exe = RunProcess(exeArgv, options);
    ProcessResult native = RunProcess(nativeArgv, options);
    EXPECT_EQ(native.exitStatus, c.exitStatus) << native.out << native.err;
    EXPECT_NE(native.out.find(c.says), std::string::npos) << native.out;
    EXPECT_EQ(exe.exitStatus, c.exitStatus) << exe.out << exe.err;
    // The working folder shows as the program sees it: a path of drive Z:.
    std::string expected = native.out;
    for (size_t at = expected.find(work); at != std::string::npos; at = expected.find(work, at + 1)) {
      expected.replace(at, work.size(), ToolPath(work));
    }
    EXPECT_EQ(WithoutOptionFiles(exe.out), ToolText(WithoutOptionFiles(expected)));
    EXPECT_NE(exe.out.find("Option files"), std::string::npos) << exe.out;
    EXPECT_EQ(exe.err, ToolText(native.err));
  }
}

}  // namespace

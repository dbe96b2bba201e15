// Runs the real velqlogin binary and reads what it wrote through the same
// lookup velqreg uses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "config/login_file.h"
#include "tests/kit/hosts_only.h"
#include "tests/kit/login_cases.h"
#include "tests/kit/process.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/text.h"

namespace {

const std::string kBinary = std::string(VELQ_BINARY_DIR) + "/velqlogin";

ProcessResult RunLogin(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.input = input;
  options.timeLimitSeconds = 20;
  return RunProcess(argv, options);
}

// Each round-trip case gets a fresh temporary folder and is checked three ways: the values read
// back through ReadLoginValue, the raw layout of the eight lines, and the masked output of show.
TEST(Velqlogin, WrittenFilesReadBackUnchanged) {
  const std::vector<LoginCase> logins = LoginRoundTripCases();
  for (const LoginCase& l : logins) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    const std::string file = dir.File("Orvantis.Ini");
    // The password travels on standard input; the other three values are command-line options.
    ProcessResult w = RunLogin({"write", file, "--user", l.user, "--db-system", l.dbSystem, "--net8", l.net8},
                          l.passwordInput);
    ASSERT_EQ(w.exitStatus, 0) << w.err;
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(w.out, "velqlogin: wrote " + file + " (owner root:root, mode 0600)\n");
    // Any entry besides the target would be a helper file the write did not remove or rename.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Orvantis.Ini"}) << "temporary file left";

    const std::pair<const char*, std::string> expected[] = {
        {"LOGIN", l.user}, {"PASS", l.password}, {"DB_SYSTEM", l.dbSystem}, {"NET8", l.net8}};
    for (const auto& [key, value] : expected) {
      // Each lookup leaves its result in LoginValue, so the value is compared before the next key
      // is read.
      ReadLoginValue("", key, 0, file.c_str());
      EXPECT_EQ(LoginValue, value) << key;
    }

    // A usable file: eight lines, headers with a non-empty section field,
    // value lines with non-zero numbers and upper-case hex of whole blocks.
    std::vector<std::string> lines = ReadFileLines(file);
    // Eight is four keys times one header line and one value line.
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < 4; ++i) {
      const std::string key = expected[i].first;
      EXPECT_EQ(lines[2 * i], "velqlogin;" + key + ";");
      const std::string prefix = std::to_string(i + 1) + ";" + key + ";";
      ASSERT_EQ(lines[2 * i + 1].compare(0, prefix.size(), prefix), 0) << lines[2 * i + 1];
      const std::string hex = lines[2 * i + 1].substr(prefix.size());
      EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
      // Each value is padded to whole 8-byte blocks and each byte shows as two hex digits. A
      // 10-character password takes 2 blocks, which is 16 bytes or 32 digits. An empty value gives
      // (0 + 7) / 8 = 0 blocks and no digits.
      EXPECT_EQ(hex.size(), 16 * ((expected[i].second.size() + 7) / 8)) << key;
    }

    ProcessResult s = RunLogin({"show", file});
    ASSERT_EQ(s.exitStatus, 0) << s.err;
    // show prints eight stars whatever the password's length and nothing when it is empty, so the
    // length is not shown either.
    EXPECT_EQ(s.out, "LOGIN     = " + l.user + "\nPASS      = " + (l.password.empty() ? "" : "********") +
                         "\nDB_SYSTEM = " + l.dbSystem + "\nNET8      = " + l.net8 + "\n");
    if (!l.password.empty()) {
      // This checks the whole output, not only the PASS line, for the clear password.
      EXPECT_EQ(s.out.find(l.password), std::string::npos) << "password shown";
    }
  }
}

// Each refused write must exit with 1, name its reason and say "nothing written". It must also
// leave a file already in place byte for byte as it was, with nothing created beside it.
TEST(Velqlogin, RefusesValuesThatCannotBeStored) {
  struct Refusal {
    const char* name;
    std::string user, input, dbSystem, net8;
    const char* message;
  };
  // The limits are 96 characters for LOGIN and PASS, 40 for DB_SYSTEM and 41 for NET8, and each
  // case goes one past its limit. The zero-byte input uses the length-taking constructor so the
  // '\0' stays in the string. The 5000-byte input has no newline at all.
  const std::vector<Refusal> refusals = {
      {"user over 96", Repeat('u', 97), "pw\n", "DB", "h", "LOGIN value has 97 characters"},
      {"password over 96", "u", Repeat('p', 97) + "\n", "DB", "h", "PASS value has 97 characters"},
      {"DB_SYSTEM over 40", "u", "pw\n", Repeat('D', 41), "h", "DB_SYSTEM value has 41 characters"},
      {"NET8 over 41", "u", "pw\n", "DB", Repeat('n', 42), "NET8 value has 42 characters"},
      {"zero byte in the password", "u", std::string("p\0w\n", 4), "DB", "h", "PASS value holds a zero byte"},
      {"CR inside the password", "u", "p\rw\n", "DB", "h", "PASS value holds a line end"},
      {"LF in the user", "a\nb", "pw\n", "DB", "h", "LOGIN value holds a line end"},
      {"CR in the host", "u", "pw\n", "DB", "h\r", "NET8 value holds a line end"},
      {"no password line", "u", "", "DB", "h", "no password on standard input"},
      {"endless password line", "u", Repeat('p', 5000), "DB", "h", "password line is too long"},
      {"empty DB_SYSTEM", "u", "pw\n", "", "h", "DB_SYSTEM value is empty"},
      {"NET8 with a port", "u", "pw\n", "DB", "db.example.test:3307", "holds a port"},
      {"NET8 address with a port", "u", "pw\n", "DB", "127.0.0.1:3306", "holds a port"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string file = dir.File("Orvantis.Ini");
    // A file already in place stays exactly as it was.
    ASSERT_TRUE(WriteFileBytes(file, "previous content\n"));
    ProcessResult w = RunLogin({"write", file, "--user", r.user, "--db-system", r.dbSystem, "--net8", r.net8}, r.input);
    EXPECT_EQ(w.exitStatus, 1);
    EXPECT_NE(w.err.find(r.message), std::string::npos) << w.err;
    EXPECT_NE(w.err.find("nothing written"), std::string::npos) << w.err;
    EXPECT_EQ(ReadFileBytes(file), "previous content\n");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Orvantis.Ini"});
  }
}

// Usage errors must exit with 2, which differs from the 1 of refused values and file problems.
// They must print nothing on standard output and create no file, even though every call is given a
// password.
TEST(Velqlogin, UsageErrors) {
  TempDir dir;
  const std::string file = dir.File("Orvantis.Ini");
  // The calls cover: no command, an unknown command, each required write option missing in turn,
  // an unknown option, a repeated option, an option without its value, surplus arguments, and
  // --terminal without a name or with an empty one.
  const std::vector<std::vector<std::string>> calls = {
      {},
      {"frobnicate", file},
      {"write"},
      {"write", file, "--db-system", "DB", "--net8", "h"},
      {"write", file, "--user", "u", "--net8", "h"},
      {"write", file, "--user", "u", "--db-system", "DB"},
      {"write", file, "--user", "u", "--db-system", "DB", "--net8", "h", "--password", "x"},
      {"write", file, "--user", "u", "--user", "v", "--db-system", "DB", "--net8", "h"},
      {"write", file, "--user", "u", "--db-system", "DB", "--net8"},
      {"show"},
      {"show", file, "extra"},
      {"check", file, "other"},
      {"check", file, "--terminal"},
      {"check", file, "--terminal", ""},
      {"check", "--bogus"},
  };
  for (const auto& args : calls) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    // Input is always supplied, so the status can only come from the arguments.
    ProcessResult r = RunLogin(args, "pw\n");
    EXPECT_EQ(r.exitStatus, 2);
    // One line saying what is wrong, one pointing to --help.
    EXPECT_EQ(SplitLines(r.err).size(), 2u) << r.err;
    EXPECT_NE(r.err.find("Try 'velqlogin --help'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(file));
  }
  ProcessResult help = RunLogin({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("velqlogin show FILE"), std::string::npos);
  EXPECT_NE(help.out.find("velqlogin check [FILE] [--terminal NAME]"), std::string::npos);
  ProcessResult version = RunLogin({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  // VELQ_VERSION is the build-time definition the binary prints as well.
  EXPECT_EQ(version.out, std::string("velqlogin ") + VELQ_VERSION + "\n");
}

TEST(Velqlogin, FileProblems) {
  TempDir dir;
  // A missing file is a read failure with status 1, not a usage error.
  ProcessResult missing = RunLogin({"show", dir.File("none.Ini")});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");

  // Files that are not login files are refused with one line, nothing shown.
  const std::vector<std::pair<const char*, std::string>> notLogin = {
      {"binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\n\xFF\xFE;;\n", 17)},
      {"an INI file", "[REGVAL]\nSQL001=SELECT 1\n"},
      {"lower-case hex", "velqlogin;;\n1;LOGIN;0a1b2c3d4e5f6a7b\n"},
      {"unknown keys only", "velqlogin;;\n1;USER;0011223344556677\n"},
      {"empty", ""},
  };
  // A second folder keeps dir empty for the check after the failed write below.
  TempDir other;
  for (const auto& [name, content] : notLogin) {
    SCOPED_TRACE(name);
    // The same path is rewritten for every case.
    const std::string path = other.File("not-login.Ini");
    ASSERT_TRUE(WriteFileBytes(path, content));
    ProcessResult shown = RunLogin({"show", path});
    EXPECT_EQ(shown.exitStatus, 1);
    EXPECT_EQ(shown.out, "");
    // The refusal is a single line, so none of the file's content is echoed.
    EXPECT_EQ(SplitLines(shown.err).size(), 1u) << shown.err;
    EXPECT_NE(shown.err.find("is not a login file"), std::string::npos) << shown.err;
  }

  ProcessResult noFolder =
      RunLogin({"write", dir.File("no/such/Orvantis.Ini"), "--user", "u", "--db-system", "DB", "--net8", "h"}, "pw\n");
  EXPECT_EQ(noFolder.exitStatus, 1);
  EXPECT_NE(noFolder.err.find("cannot create"), std::string::npos) << noFolder.err;
  // The failed write must not create the missing folders or any file.
  EXPECT_TRUE(FolderEntries(dir.path()).empty());

  // An existing login file is replaced as a whole.
  const std::string file = dir.File("Orvantis.Ini");
  // The two writes differ in both user and password, so reading both keys shows the second file
  // replaced the first rather than being merged with it.
  ASSERT_EQ(RunLogin({"write", file, "--user", "first", "--db-system", "DB", "--net8", "h"}, "one\n").exitStatus, 0);
  ASSERT_EQ(RunLogin({"write", file, "--user", "second", "--db-system", "DB", "--net8", "h"}, "two\n").exitStatus, 0);
  ReadLoginValue("", "LOGIN", 0, file.c_str());
  EXPECT_EQ(LoginValue, "second");
  ReadLoginValue("", "PASS", 0, file.c_str());
  EXPECT_EQ(LoginValue, "two");
}

// Owner, group and permission bits of a file. The defaulted == lets gtest compare them, and
// operator<< prints them in failure messages.
struct Ownership {
  uid_t user;
  gid_t group;
  unsigned mode;
  bool operator==(const Ownership&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ownership& o) {
  // std::dec is restored so later numbers on the same stream are not printed in octal.
  return out << o.user << ":" << o.group << " " << std::oct << o.mode << std::dec;
}

Ownership OwnershipOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return {info.st_uid, info.st_gid, static_cast<unsigned>(info.st_mode & 07777)};
}

// A write call with fixed DB_SYSTEM and NET8; only the file and the user vary.
std::vector<std::string> WriteArgs(const std::string& file, const std::string& user) {
  return {"write", file, "--user", user, "--db-system", "DB", "--net8", "h"};
}

// The tests run as root: they can give files to other accounts.
constexpr uid_t kOther = 65534;

TEST(Velqlogin, ReplacedFilesKeepOwnerGroupAndMode) {
  // chown to another account in the cases below needs effective uid 0.
  ASSERT_EQ(geteuid(), 0u) << "giving a file to another account needs root";
  TempDir dir;
  const std::string file = dir.File("Orvantis.Ini");
  ASSERT_EQ(RunLogin(WriteArgs(file, "first"), "one\n").exitStatus, 0);
  const struct {
    const char* name;
    Ownership before;
  } cases[] = {
      {"the run account's, owner only", {kOther, kOther, 0600}},
      {"the run account's, its group may read", {kOther, 0, 0640}},
      {"root's, another group", {0, kOther, 0440}},
  };
  // The cases share one file, and each sets its own owner, group and mode before the rewrite, so
  // the order of cases does not matter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chown(file.c_str(), c.before.user, c.before.group), 0);
    ASSERT_EQ(chmod(file.c_str(), c.before.mode), 0);
    ProcessResult w = RunLogin(WriteArgs(file, "second"), "two\n");
    ASSERT_EQ(w.exitStatus, 0) << w.err;
    EXPECT_EQ(OwnershipOf(file), c.before);
    ReadLoginValue("", "LOGIN", 0, file.c_str());
    EXPECT_EQ(LoginValue, "second") << "the file was not replaced";
    char mode[16];
    // The expected text is four octal digits plus the closing parenthesis, so 0640 gives "mode
    // 0640)", which matches the end of the success line.
    std::snprintf(mode, sizeof mode, "mode %04o)", c.before.mode);
    EXPECT_NE(w.out.find(mode), std::string::npos) << w.out;
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Orvantis.Ini"});
  }
}

// An account that cannot give the file back to its owner does not replace
// it: root's file in a folder of another account stays root's and unchanged.
TEST(Velqlogin, AFileWhoseOwnerCannotBeKeptIsNotReplaced) {
  ASSERT_EQ(geteuid(), 0u) << "giving a file to another account needs root";
  TempDir dir;
  // 0755 lets account 65534 pass through the temporary folder to reach Files.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.File("Files");
  ASSERT_TRUE(MakeDirs(folder));
  // Files belongs to 65534, so that account can create files in it. The write can then fail only
  // because the owner cannot be kept.
  ASSERT_EQ(chown(folder.c_str(), kOther, kOther), 0);
  const std::string file = folder + "/Orvantis.Ini";
  ASSERT_EQ(RunLogin(WriteArgs(file, "root's"), "pw\n").exitStatus, 0);
  // Changing the mode from what the tool gave makes the final ownership check show that the mode
  // was left alone too.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  const std::string before = ReadFileBytes(file);

  // setpriv sets the real and effective uid and gid to 65534 and clears the supplementary groups
  // before it runs velqlogin, so the tool runs without root's rights.
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kBinary};
  const std::vector<std::string> args = WriteArgs(file, "other");
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.input = "pw\n";
  options.timeLimitSeconds = 20;
  ProcessResult w = RunProcess(argv, options);
  EXPECT_EQ(w.exitStatus, 1) << w.out << w.err;
  // The failure must name the file and carry the system's text for EPERM.
  EXPECT_NE(w.err.find("cannot give the owner to " + file + ": Operation not permitted"), std::string::npos)
      << w.err;
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_EQ(OwnershipOf(file), (Ownership{0, 0, 0644}));
  // Any helper file the tool created in Files before failing must be gone.
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Orvantis.Ini"}) << "temporary file left";
}

TEST(Velqlogin, NewFilesAreTheOwnersOnlyAndOwnerNamesTheOwner) {
  ASSERT_EQ(geteuid(), 0u) << "giving a file to another account needs root";
  // The name of the account kOther, from the user database.
  passwd* other = getpwuid(kOther);
  ASSERT_NE(other, nullptr);
  // The fields are copied at once because getpwuid and getgrgid may return storage that a later
  // call overwrites.
  const std::string otherName = other->pw_name;
  // With only a user name, the expected group is that user's login group from the database, not
  // root's.
  const gid_t otherLoginGroup = other->pw_gid;
  group* otherGroup = getgrgid(kOther);
  ASSERT_NE(otherGroup, nullptr);
  const std::string otherGroupName = otherGroup->gr_name;
  // A umask that would let everyone read a file made the usual way.
  mode_t previousMask = umask(0);
  struct Case {
    const char* name;
    std::vector<std::string> owner;  // --owner and its value, or nothing
    Ownership expected;
    std::string described;
  };
  // An empty described skips the check of the success line. The numbers case expects the uid and
  // gid printed back as names.
  const std::vector<Case> cases = {
      {"no --owner", {}, {0, 0, 0600}, "owner root:root, mode 0600"},
      {"user by name", {"--owner", otherName}, {kOther, otherLoginGroup, 0600}, ""},
      {"user and group by name", {"--owner", otherName + ":" + otherGroupName}, {kOther, kOther, 0600},
       "owner " + otherName + ":" + otherGroupName + ", mode 0600"},
      {"numbers", {"--owner", "65534:0"}, {kOther, 0, 0600}, "owner " + otherName + ":root, mode 0600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File("Orvantis.Ini");
    std::vector<std::string> args = WriteArgs(file, "u");
    args.insert(args.end(), c.owner.begin(), c.owner.end());
    ProcessResult w = RunLogin(args, "pw\n");
    ASSERT_EQ(w.exitStatus, 0) << w.err;
    EXPECT_EQ(OwnershipOf(file), c.expected);
    if (!c.described.empty()) {
      EXPECT_EQ(w.out, "velqlogin: wrote " + file + " (" + c.described + ")\n");
    }
  }
  umask(previousMask);

  // Names that the user database does not know: refused before anything is
  // read or written.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"velq-no-such-user", "no user velq-no-such-user"},
      {"root:velq-no-such-group", "no group velq-no-such-group"},
      {":root", "give USER or USER:GROUP"},
      {"root:", "give USER or USER:GROUP"},
  };
  // Each refusal happens before any writing, so the folder must stay empty.
  for (const auto& [owner, message] : refused) {
    SCOPED_TRACE(owner);
    TempDir dir;
    std::vector<std::string> args = WriteArgs(dir.File("Orvantis.Ini"), "u");
    args.insert(args.end(), {"--owner", owner});
    ProcessResult w = RunLogin(args, "pw\n");
    EXPECT_EQ(w.exitStatus, 1);
    EXPECT_NE(w.err.find(message), std::string::npos) << w.err;
    EXPECT_NE(w.err.find("nothing written"), std::string::npos) << w.err;
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
  }
}

// velqlogin write with a pseudo-terminal as standard input, output and
// error, answering each password prompt with the next of answers once it
// shows. Everything the terminal showed is returned in shown.
struct TerminalRun {
  // -1 is kept when setup fails, the program is killed, or it ends by a signal.
  int exitStatus = -1;
  std::string shown;
};

// The resolver is prepared before fork and entered by the child. The parent then reads the
// terminal output until the deadline, answering each new prompt once it is fully shown. Afterwards
// it waits for the child under the same deadline.
TerminalRun WriteOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
  TerminalRun run;
  if (!PrepareHostsOnlyResolver()) {
    ADD_FAILURE() << "no hosts-only resolver";
    return run;
  }
  int master = -1;
  int slave = -1;
  // Without a pseudo-terminal the run ends at once with exitStatus -1.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return run;
  }
  std::vector<std::string> argv = {kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // execv needs a null-terminated array of mutable pointers. They point into argv, which lives
  // until this function returns.
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // setsid drops any controlling terminal, which TIOCSCTTY needs before it can make the
    // pseudo-terminal the child's own. The tool then sees a real terminal and can switch echo off.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    // The slave is closed only when it is not one of 0 to 2, or a duplicated standard descriptor
    // would be closed.
    if (slave > 2) close(slave);
    // 126 marks a resolver setup failure in the child, and 127 an execv failure; both show up as
    // exitStatus.
    if (!EnterHostsOnlyResolver()) _exit(126);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  // The parent drops its slave copy so that reads on master fail once the child has ended; with
  // the copy open they would not.
  close(slave);
  EXPECT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t answered = 0;
  while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{master, POLLIN, 0};
    // The 200 ms poll makes the deadline get checked regularly even when nothing is shown.
    if (poll(&entry, 1, 200) <= 0) continue;
    char chunk[256];
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO: the program has ended and closed the terminal
    run.shown.append(chunk, static_cast<size_t>(n));
    size_t prompts = 0;
    // All output so far is scanned on every read. After "Password: " the count is 1, and after
    // "Password again: " it is 2.
    for (size_t at = run.shown.find("Password"); at != std::string::npos; at = run.shown.find("Password", at + 1)) {
      ++prompts;
    }
    // An answer goes out only when the output ends in a space, meaning the prompt is complete, and
    // at most once per newly seen prompt. With "Password: " shown and 0 answered, the first answer
    // is sent.
    if (prompts > answered && answered < answers.size() && run.shown.back() == ' ') {
      std::string line = answers[answered++] + "\n";
      EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }
  close(master);
  int status = 0;
  // After master is closed, the child is polled every 20 ms until the same deadline, then killed
  // and reaped.
  while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "velqlogin did not end; it showed: " << run.shown;
      return run;
    }
    usleep(20000);
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

TEST(Velqlogin, OnATerminalThePasswordIsAskedTwiceWithoutEcho) {
  TempDir dir;
  const std::string file = dir.File("Orvantis.Ini");
  TerminalRun same = WriteOnTerminal(WriteArgs(file, "u"), {"Secret-1", "Secret-1"});
  EXPECT_EQ(same.exitStatus, 0) << same.shown;
  EXPECT_NE(same.shown.find("Password: "), std::string::npos) << same.shown;
  EXPECT_NE(same.shown.find("Password again: "), std::string::npos) << same.shown;
  // With echo off, the typed answers never appear in what the terminal showed.
  EXPECT_EQ(same.shown.find("Secret-1"), std::string::npos) << "the password was echoed: " << same.shown;
  ReadLoginValue("", "PASS", 0, file.c_str());
  EXPECT_EQ(LoginValue, "Secret-1");

  // Two different entries: nothing written, the file in place unchanged.
  const std::string before = ReadFileBytes(file);
  TerminalRun differ = WriteOnTerminal(WriteArgs(file, "v"), {"Secret-2", "Secret-3"});
  EXPECT_EQ(differ.exitStatus, 1) << differ.shown;
  // Standard error is the terminal too, so the mismatch message arrives in shown.
  EXPECT_NE(differ.shown.find("the two passwords differ; nothing written"), std::string::npos) << differ.shown;
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Orvantis.Ini"});
}

}  // namespace

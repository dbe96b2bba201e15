// velqlogin: writes and shows the encrypted login file that velqreg reads
// its database login from.
//
//   velqlogin write FILE --user USER --db-system NAME --net8 HOST [--owner USER[:GROUP]]
//       (the password is the first line of standard input; on a terminal it
//       is asked for twice)
//   velqlogin show FILE
//   velqlogin check [FILE] [--terminal NAME]
//
// Exit status: 0 done (check: all is well), 1 a value refused, the file not
// written / not readable / not a login file, or a problem found by check,
// 2 bad command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/blowfish.h"
#include "config/login_file.h"
#include "tools/velqlogin/login_check.h"
#include "tools/velqlogin/login_platform.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// Standard input is read no further than this while looking for the end of
// the password line.
constexpr size_t kMaxPasswordLine = 1024;

const char kUsage[] =
    "usage: velqlogin write FILE --user USER --db-system NAME --net8 HOST [--owner USER[:GROUP]]\n"
    "           (the password is read from the first line of standard input;\n"
    "           on a terminal it is asked for twice)\n"
    "       velqlogin show FILE\n"
    "       velqlogin check [FILE] [--terminal NAME]\n"
    "           (FILE defaults to the one velqreg reads: ../../Files/Orvantis.Ini)\n"
    "       velqlogin --version\n";

struct Entry {
  const char* key;
  std::string value;
  size_t limit;
};

int UsageError(const char* what) {
  std::fprintf(stderr, "velqlogin: %s\nTry 'velqlogin --help' for more information.\n", what);
  return kExitUsage;
}

void Wipe(std::string& text) {
  if (!text.empty()) BfWipeBytes(reinterpret_cast<unsigned char*>(text.data()), text.size());
  text.clear();
}

// Reads one line of standard input without its line end (LF or CR LF).
// Returns false when there is no line at all or it is too long.
bool ReadInputLine(std::string& password, std::string& problem) {
  bool gotAny = false;
  bool ok = true;
  for (;;) {
    int c = std::getchar();
    if (c == EOF) break;
    gotAny = true;
    if (c == '\n') break;
    if (password.size() == kMaxPasswordLine) {
      ok = false;
      problem = "the password line is too long";
      break;
    }
    password.push_back(static_cast<char>(c));
  }
  if (ok && !gotAny) {
    ok = false;
    problem = "no password on standard input (expected its first line)";
  }
  if (ok && !password.empty() && password.back() == '\r') password.pop_back();
  return ok;
}

// The password: the first line of standard input. On a terminal it is
// asked for twice, without echo, and both entries must agree.
bool ReadPassword(std::string& password, std::string& problem) {
  bool terminal = HideInputEcho();
  if (!terminal) return ReadInputLine(password, problem);
  std::fputs("Password: ", stderr);
  bool ok = ReadInputLine(password, problem);
  std::fputs("\n", stderr);
  if (ok) {
    std::string again;
    std::fputs("Password again: ", stderr);
    ok = ReadInputLine(again, problem);
    std::fputs("\n", stderr);
    if (ok && again != password) {
      ok = false;
      problem = "the two passwords differ";
    }
    Wipe(again);
  }
  RestoreInputEcho();
  return ok;
}

// Why the value cannot be stored, or empty when it can.
std::string Refusal(const Entry& e) {
  char text[200];
  if (e.value.size() > e.limit) {
    std::snprintf(text, sizeof text, "the %s value has %zu characters; at most %zu are possible", e.key,
                  e.value.size(), e.limit);
    return text;
  }
  if (e.value.find('\0') != std::string::npos) return std::string("the ") + e.key + " value holds a zero byte";
  if (e.value.find_first_of("\r\n") != std::string::npos) {
    return std::string("the ") + e.key + " value holds a line end (CR or LF)";
  }
  if (std::strcmp(e.key, "NET8") == 0) {
    std::string port = Net8PortProblem(e.value);
    if (!port.empty()) return port;
  }
  if (std::strcmp(e.key, "DB_SYSTEM") == 0 && e.value.empty()) {
    return "the DB_SYSTEM value is empty; it names the settings file and must be given";
  }
  return {};
}

// Writes content to a temporary file beside path, checks that every entry
// reads back unchanged, then moves it into place. Nothing is left behind on
// failure.
int WriteLoginFile(const std::string& path, const std::string& content, const std::vector<Entry>& entries,
                   const FileOwnership& ownership) {
  std::string problem;
  std::string temp = WriteFileBeside(path, content, ownership, problem);
  if (temp.empty()) {
    std::fprintf(stderr, "velqlogin: %s\n", problem.c_str());
    return kExitRefused;
  }
  for (const Entry& e : entries) {
    ReadLoginValue("", e.key, 0, temp.c_str());
    bool same = LoginValue == e.value;
    Wipe(LoginValue);
    if (!same) {
      RemoveFile(temp);
      std::fprintf(stderr, "velqlogin: the %s value does not read back unchanged; nothing written\n", e.key);
      return kExitRefused;
    }
  }
  if (!MoveIntoPlace(temp, path, problem)) {
    RemoveFile(temp);
    std::fprintf(stderr, "velqlogin: %s\n", problem.c_str());
    return kExitRefused;
  }
  std::printf("velqlogin: wrote %s (%s)\n", path.c_str(), DescribeOwnership(path).c_str());
  return std::fflush(stdout) == 0 ? 0 : kExitRefused;
}

int Write(int argc, char** argv) {
  if (argc < 3) return UsageError("write needs a FILE");
  std::string path = argv[2];
  const char* user = nullptr;
  const char* dbSystem = nullptr;
  const char* net8 = nullptr;
  const char* owner = nullptr;
  for (int i = 3; i < argc; i += 2) {
    const char** slot = nullptr;
    if (std::strcmp(argv[i], "--owner") == 0) slot = &owner;
    if (std::strcmp(argv[i], "--user") == 0) slot = &user;
    if (std::strcmp(argv[i], "--db-system") == 0) slot = &dbSystem;
    if (std::strcmp(argv[i], "--net8") == 0) slot = &net8;
    if (slot == nullptr) return UsageError((std::string("unknown argument ") + argv[i]).c_str());
    if (*slot != nullptr) return UsageError((std::string(argv[i]) + " given twice").c_str());
    if (i + 1 >= argc) return UsageError((std::string(argv[i]) + " needs a value").c_str());
    *slot = argv[i + 1];
  }
  if (user == nullptr) return UsageError("--user is missing");
  if (dbSystem == nullptr) return UsageError("--db-system is missing");
  if (net8 == nullptr) return UsageError("--net8 is missing");

  // A file that is replaced keeps its owner, group and mode, so a change
  // made by an administrator does not lock the run account out; a new one
  // is readable by its owner only. --owner names the owner either way.
  FileOwnership ownership;
  std::string ownerProblem;
  FileOwnership wanted;
  if (!NewFileOwnership(owner != nullptr ? owner : "", wanted, ownerProblem)) {
    std::fprintf(stderr, "velqlogin: %s; nothing written\n", ownerProblem.c_str());
    return kExitRefused;
  }
  if (ReadFileOwnership(path, ownership)) {
    if (owner != nullptr) {
      ownership.user = wanted.user;
      ownership.group = wanted.group;
    }
  } else {
    ownership = wanted;
  }

  // The values from the command line are checked before the password is
  // asked for.
  std::vector<Entry> entries = {
      {"LOGIN", user, kLoginValueMax},
      {"PASS", "", kLoginValueMax},
      {"DB_SYSTEM", dbSystem, kDbSystemMax},
      {"NET8", net8, kNet8Max},
  };
  for (const Entry& e : entries) {
    std::string refusal = Refusal(e);
    if (!refusal.empty()) {
      std::fprintf(stderr, "velqlogin: %s; nothing written\n", refusal.c_str());
      return kExitRefused;
    }
  }
  std::string problem;
  int status = 0;
  if (!ReadPassword(entries[1].value, problem)) {
    std::fprintf(stderr, "velqlogin: %s; nothing written\n", problem.c_str());
    status = kExitRefused;
  } else {
    std::string refusal = Refusal(entries[1]);
    if (!refusal.empty()) {
      std::fprintf(stderr, "velqlogin: %s; nothing written\n", refusal.c_str());
      status = kExitRefused;
    }
  }
  if (status == 0) {
    std::string content;
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string entry = FormatLoginEntry("velqlogin", static_cast<int>(i + 1), entries[i].key, entries[i].value);
      content += entry;
      Wipe(entry);
    }
    status = WriteLoginFile(path, content, entries, ownership);
    Wipe(content);
  }
  for (Entry& e : entries) Wipe(e.value);
  return status;
}

int Show(int argc, char** argv) {
  if (argc != 3) return UsageError("show needs exactly one FILE");
  const char* path = argv[2];
  std::string problem = LoginFileShapeProblem(path);
  if (!problem.empty()) {
    std::fprintf(stderr, "velqlogin: %s\n", problem.c_str());
    return kExitRefused;
  }
  for (const char* key : {"LOGIN", "PASS", "DB_SYSTEM", "NET8"}) {
    // The same lookups velqreg makes: empty section, number 0.
    ReadLoginValue("", key, 0, path);
    std::printf("%-9s = ", key);
    if (std::strcmp(key, "PASS") == 0) {
      std::fputs(LoginValue.empty() ? "" : "********", stdout);
    } else {
      std::fwrite(LoginValue.data(), 1, LoginValue.size(), stdout);
    }
    std::fputc('\n', stdout);
    Wipe(LoginValue);
  }
  return std::fflush(stdout) == 0 ? 0 : kExitRefused;
}

int Check(int argc, char** argv) {
  std::string path;
  std::string terminal;
  bool haveTerminal = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--terminal") == 0) {
      if (haveTerminal) return UsageError("--terminal given twice");
      if (i + 1 >= argc) return UsageError("--terminal needs a value");
      terminal = argv[++i];
      haveTerminal = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return UsageError((std::string("unknown argument ") + argv[i]).c_str());
    } else if (path.empty()) {
      path = argv[i];
    } else {
      return UsageError("check takes one FILE");
    }
  }
  if (haveTerminal && terminal.empty()) return UsageError("--terminal needs a name");
  return CheckSetup(path, terminal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command given");
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "write") return Write(argc, argv);
  if (command == "--version") {
    std::printf("velqlogin %s\n", VELQ_VERSION);
    return 0;
  }
  if (command == "show") return Show(argc, argv);
  if (command == "check") return Check(argc, argv);
  return UsageError(("unknown command " + command).c_str());
}

// The support layer's Windows platform file and the run log as a Windows
// console program writes it, with real files in a temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/platform.h"
#include "support/process.h"
#include "support/run_log.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed at the end.
class TempFolder {
 public:
  // The process id and tick count keep concurrent test programs out of each other's folders.
  TempFolder() {
    path_ = fs::temp_directory_path() / ("velq-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         std::to_string(GetTickCount64()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code form makes a failed removal silent instead of throwing from the destructor.
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps CR bytes, so each test sees the exact line ends written.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WindowsPlatform, RunLogLinesEndInCrLf) {
  TempFolder dir;
  std::string log = dir.File("VelqLog.txt");
  // Records are given without a line end; the expected bytes show WriteLog adds CRLF to each.
  EXPECT_EQ(WriteLog(log, "Start : 01022024030405"), 0);
  EXPECT_EQ(WriteLog(log, "Programm beendet"), 0);
  EXPECT_EQ(Bytes(log), "Start : 01022024030405\r\nProgramm beendet\r\n");
}

TEST(WindowsPlatform, LocalTimeFollowsTz) {
  // The C runtime's TZ form: zone name, offset west of UTC in hours.
  struct Case {
    const char* tz;
    int hourOffset;  // local hour minus UTC hour
  };
  // The TZ offset counts hours west, so "XST-3" is three hours ahead of UTC: noon UTC is 15:00
  // local, and "YST5" gives 07:00.
  const Case cases[] = {{"UTC0", 0}, {"XST-3", 3}, {"YST5", -5}};
  // Noon UTC of the day containing 1700000000: its remainder in an 86400-second day is 80000, so
  // 1699920000 plus 43200 gives 1699963200; at noon, offsets of ±5 hours stay within the same day.
  const int64_t noonUtc = 1700000000 - 1700000000 % 86400 + 12 * 3600;
  for (const Case& c : cases) {
    _putenv_s("TZ", c.tz);
    std::tm local{};
    ASSERT_TRUE(ToLocalTime(noonUtc, &local)) << c.tz;
    EXPECT_EQ(local.tm_hour, 12 + c.hourOffset) << c.tz;
    EXPECT_EQ(local.tm_min, 0) << c.tz;
  }
  // An empty value removes TZ again, so later tests see the default zone.
  _putenv_s("TZ", "");
}

TEST(WindowsPlatform, SecureZeroClearsEveryByte) {
  unsigned char key[37];
  std::memset(key, 0xA5, sizeof key);
  PlatformSecureZero(key, sizeof key);
  for (unsigned char b : key) EXPECT_EQ(b, 0);
  // A null pointer with zero length must be accepted without touching memory.
  PlatformSecureZero(nullptr, 0);
}

TEST(WindowsPlatform, RotateMovesTheOpenLogOverTheBackup) {
  TempFolder dir;
  std::string log = dir.File("VelqLog.txt");
  std::string backup = dir.File("VelqLog.bak");
  { std::ofstream(backup, std::ios::binary) << "old backup"; }
  std::FILE* file = std::fopen(log.c_str(), "a");
  ASSERT_NE(file, nullptr);
  std::fputs("record\n", file);
  // Rotating with the log still open returns 0 and moves it over the existing backup, whose old
  // text is gone.
  EXPECT_EQ(PlatformRotateLog(file, log.c_str(), backup.c_str()), 0);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_FALSE(fs::exists(log));
  // The backup holds CRLF because the file was opened in text mode, which turns "\n" into CRLF on
  // Windows.
  EXPECT_EQ(Bytes(backup), "record\r\n");
}

TEST(WindowsPlatform, RotateLeavesAnotherFileAtThePathAlone) {
  TempFolder dir;
  std::string log = dir.File("VelqLog.txt");
  std::string moved = dir.File("moved.txt");
  std::string backup = dir.File("VelqLog.bak");
  std::FILE* file = std::fopen(moved.c_str(), "a");
  ASSERT_NE(file, nullptr);
  { std::ofstream(log, std::ios::binary) << "a newer log"; }
  // The open file is moved.txt, not the file at the log path, so 1 is returned and the newer log
  // and the missing backup both stay as they are.
  EXPECT_EQ(PlatformRotateLog(file, log.c_str(), backup.c_str()), 1);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(Bytes(log), "a newer log");
  EXPECT_FALSE(fs::exists(backup));
  // No file at the path at all.
  file = std::fopen(moved.c_str(), "a");
  ASSERT_NE(file, nullptr);
  // Also 1 when nothing exists at the path.
  EXPECT_EQ(PlatformRotateLog(file, dir.File("none.txt").c_str(), backup.c_str()), 1);
  EXPECT_EQ(std::fclose(file), 0);
}

// The folder of this test program, where log_writer.exe stands beside it.
std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // length leaves out the terminating NUL, so the string holds only the path.
  return fs::path(std::string(path, length)).parent_path().string();
}

// Writers in processes of their own, all released at once by one event,
// append records to the log at logPath.
void WriteTogether(const std::string& logPath, const std::string& backupPath, int writers, int records) {
  // Naming the event by process id keeps simultaneous test programs from sharing a gate.
  const std::string eventName = "velq-log-gate-" + std::to_string(GetCurrentProcessId());
  // Manual reset, initially unsignalled: once set it stays signalled, so every waiting writer
  // passes, not just one.
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(gate, nullptr);
  const std::string program = ProgramFolder() + "\\log_writer.exe";
  std::vector<HANDLE> children;
  for (int w = 0; w < writers; ++w) {
    // Paths are quoted so folders with spaces survive the command line; the first token repeats
    // the program as the writer's argv[0].
    std::string line = "\"" + program + "\" \"" + logPath + "\" \"" + backupPath + "\" " + std::to_string(w) +
                       " " + std::to_string(records) + " " + eventName;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &started))
        << GetLastError();
    // Only the process handle is needed, for the wait below.
    CloseHandle(started.hThread);
    children.push_back(started.hProcess);
  }
  // Signalled only after all writers have started, so they begin writing together.
  SetEvent(gate);
  for (HANDLE child : children) {
    // Each writer gets up to 120 s; log_writer itself gives up after waiting 60 s for the gate.
    EXPECT_EQ(WaitForSingleObject(child, 120000), WAIT_OBJECT_0);
    // Starting at 1 keeps a failed GetExitCodeProcess from passing as exit code 0.
    DWORD code = 1;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child);
  }
  CloseHandle(gate);
}

// Runs that write one log at once, just below and at the rotation limit:
// every record lands whole, once, in the log or its backup, and the file
// that crossed the limit is the backup.
TEST(WindowsPlatform, ParallelWritersLoseNoRecord) {
  TempFolder dir;
  const std::string log = dir.File("VelqLog.txt");
  const std::string backup = dir.File("VelqLog.bak");
  LogPath = log;
  LogBackupPath = backup;
  struct Case {
    int writers;
    long below;  // bytes below the limit at the start
  } cases[] = {{2, 0}, {8, 2000}};
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::to_string(c.writers) + " writers, round " + std::to_string(round));
      std::remove(log.c_str());
      { std::ofstream(backup, std::ios::binary) << "old backup\r\n"; }
      std::string filler(static_cast<size_t>(kLogRotateLimit - c.below), 'a');
      // Written in binary, the filler ends in a bare LF, so the record parsing starts only after
      // the filler.
      filler.back() = '\n';
      { std::ofstream(log, std::ios::binary) << filler; }
      const int records = 100;
      WriteTogether(log, backup, c.writers, records);

      std::string saved = Bytes(backup);
      // A backup larger than the limit shows the file that crossed the limit was rotated.
      ASSERT_GT(static_cast<long>(saved.size()), kLogRotateLimit);
      // Starting with the filler proves the backup is the big log rather than the old backup.
      ASSERT_EQ(saved.compare(0, filler.size(), filler), 0) << "the backup is not the big log";
      // Records after the filler in the backup, then the whole new log, together should hold every
      // record.
      std::string lines = saved.substr(filler.size()) + Bytes(log);
      std::set<std::string> seen;
      size_t from = 0;
      size_t count = 0;
      while (from < lines.size()) {
        size_t end = lines.find("\r\n", from);
        ASSERT_NE(end, std::string::npos) << "a record without its line end";
        std::string line = lines.substr(from, end - from);
        // Each record starts with "writer " and ends in 40 dots; a line mixing two writes fails
        // this.
        EXPECT_TRUE(line.rfind("writer ", 0) == 0 && line.size() > 40 &&
                    line.substr(line.size() - 40) == std::string(40, '.'))
            << "a mixed line: " << line;
        seen.insert(line);
        ++count;
        from = end + 2;
      }
      // The count catches doubled records, while the set below, where duplicates collapse, catches
      // lost ones.
      EXPECT_EQ(count, static_cast<size_t>(c.writers * records)) << "records were lost or doubled";
      EXPECT_EQ(seen.size(), static_cast<size_t>(c.writers * records)) << "records were lost";
    }
  }
}

TEST(WindowsPlatform, FileErrorsInWords) {
  TempFolder dir;
  EXPECT_EQ(std::fopen(dir.File("missing\\log.txt").c_str(), "r"), nullptr);
  // The folder is missing, so fopen fails and the errno it sets must come back in German words.
  EXPECT_EQ(FileErrorText(errno), "Ordner oder Datei nicht vorhanden");
}

// With no stop request made, StopRequest reports 0.
TEST(WindowsPlatform, NoStopRequestUntilOneComes) { EXPECT_EQ(StopRequest(), 0); }

}  // namespace

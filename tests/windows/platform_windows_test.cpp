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
#include <string>

#include "support/platform.h"
#include "support/run_log.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("velq-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         std::to_string(GetTickCount64()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WindowsPlatform, RunLogLinesEndInCrLf) {
  TempFolder dir;
  std::string log = dir.File("VelqLog.txt");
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
  const Case cases[] = {{"UTC0", 0}, {"XST-3", 3}, {"YST5", -5}};
  const int64_t noonUtc = 1700000000 - 1700000000 % 86400 + 12 * 3600;
  for (const Case& c : cases) {
    _putenv_s("TZ", c.tz);
    std::tm local{};
    ASSERT_TRUE(ToLocalTime(noonUtc, &local)) << c.tz;
    EXPECT_EQ(local.tm_hour, 12 + c.hourOffset) << c.tz;
    EXPECT_EQ(local.tm_min, 0) << c.tz;
  }
  _putenv_s("TZ", "");
}

TEST(WindowsPlatform, SecureZeroClearsEveryByte) {
  unsigned char key[37];
  std::memset(key, 0xA5, sizeof key);
  PlatformSecureZero(key, sizeof key);
  for (unsigned char b : key) EXPECT_EQ(b, 0);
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
  EXPECT_EQ(PlatformRotateLog(file, log.c_str(), backup.c_str()), 0);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_FALSE(fs::exists(log));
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
  EXPECT_EQ(PlatformRotateLog(file, log.c_str(), backup.c_str()), 1);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(Bytes(log), "a newer log");
  EXPECT_FALSE(fs::exists(backup));
  // No file at the path at all.
  file = std::fopen(moved.c_str(), "a");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PlatformRotateLog(file, dir.File("none.txt").c_str(), backup.c_str()), 1);
  EXPECT_EQ(std::fclose(file), 0);
}

TEST(WindowsPlatform, FileErrorsInWords) {
  TempFolder dir;
  EXPECT_EQ(std::fopen(dir.File("missing\\log.txt").c_str(), "r"), nullptr);
  EXPECT_EQ(FileErrorText(errno), "Ordner oder Datei nicht vorhanden");
}

TEST(WindowsPlatform, NoStopRequestUntilOneComes) { EXPECT_EQ(PlatformStopRequest(), 0); }

}  // namespace

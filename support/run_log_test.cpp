/*
 * Tests of the run log and of time stamps. The fixture points LogPath and LogBackupPath into a
 * fresh temporary folder, so WriteLog and its rotation act only there. The log tests check records
 * byte for byte, formatting on both sides of the 512-byte quick area, rotation at exactly
 * kLogRotateLimit, concurrent writers in forked processes, and a missing folder. The stamp tests
 * fix TZ with setenv and tzset, or replace the calendar clock, and put TZ back afterwards.
 */
#include "support/run_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/clock.h"
#include "tests/kit/temp_dir.h"

namespace {

class RunLogTest : public ::testing::Test {
 protected:
  // WriteLog rotates through the global paths whatever path it is given, so both globals are set
  // before any write. The log folder is made first because a record for a missing folder is
  // dropped.
  void SetUp() override {
    MakeDirs(dir_.File("log"));
    LogPath = dir_.File("log/VelqLog.txt");
    LogBackupPath = dir_.File("log/VelqLog.bak");
  }
  TempDir dir_;
};

TEST_F(RunLogTest, RecordsAreTextAndOneLineFeed) {
  EXPECT_EQ(WriteLog(LogPath, "\n\n========================================>"), 0);
  EXPECT_EQ(WriteLog(LogPath, "Start : 05032010090703"), 0);
  EXPECT_EQ(WriteLog(LogPath, ""), 0);
  EXPECT_EQ(WriteLog(LogPath, "Umlaut \xE4\xD6 bleibt"), 0);
  EXPECT_EQ(ReadFileBytes(LogPath),
            "\n\n========================================>\nStart : 05032010090703\n\n"
            "Umlaut \xE4\xD6 bleibt\n");
}

TEST(FormatTextTest, TextsAroundTheQuickAreaComeOutWhole) {
  // With "Start : " (8 bytes) and "!" the total is length plus 9. So 502 gives 511 bytes, which
  // fits quick with its terminator, while 503 gives needed 512 and takes the second pass.
  for (size_t length : {0u, 1u, 502u, 503u, 504u, 1000u}) {
    std::string text(length, 'm');
    FormatText("Start : %s!", text.c_str());
    EXPECT_EQ(MessageBuffer, "Start : " + text + "!") << length;
  }
}

TEST_F(RunLogTest, LongRecordIsWrittenWhole) {
  std::string text(5000, 'x');
  FormatText("an Terminal %s: %s", std::string(255, 't').c_str(), text.c_str());
  // "an Terminal " and ": " add 14 bytes. The 5269-byte record is far above both the 512-byte
  // formatting area and WriteLog's 1024-byte stdio buffer.
  EXPECT_EQ(MessageBuffer.size(), 255u + 5000u + 14u);
  WriteLog(LogPath, MessageBuffer.c_str());
  EXPECT_EQ(ReadFileBytes(LogPath), MessageBuffer + "\n");
}

// Rotation is decided on the size after the write: exactly the limit stays,
// one byte more moves the log (with that record) to the single backup.
TEST_F(RunLogTest, RotationAtTheLimit) {
  for (bool backupExists : {false, true}) {
    SCOPED_TRACE(backupExists ? "with backup" : "without backup");
    std::remove(LogBackupPath.c_str());
    if (backupExists) WriteFileBytes(LogBackupPath, "old backup\n");
    // 10485700 filler bytes plus this 60-byte record make exactly 10485760, which is not above the
    // limit, so nothing moves.
    const std::string record(59, 'r');  // 60 bytes with its line feed
    WriteFileBytes(LogPath, std::string(10485700, 'a'));
    WriteLog(LogPath, record.c_str());
    ASSERT_TRUE(FileExists(LogPath));
    EXPECT_EQ(ReadFileBytes(LogPath).size(), 10485760u);
    EXPECT_EQ(ReadFileBytes(LogBackupPath), backupExists ? "old backup\n" : "");

    // "x\n" brings the log to 10485762 bytes, above the limit. The file, with this record,
    // replaces any old backup.
    WriteLog(LogPath, "x");
    EXPECT_FALSE(FileExists(LogPath));
    std::string backup = ReadFileBytes(LogBackupPath);
    EXPECT_EQ(backup.size(), 10485762u);
    EXPECT_EQ(backup.substr(backup.size() - 2), "x\n");

    // LogPath is gone after the move, so the "a" mode of fopen creates a new log holding only this
    // record.
    WriteLog(LogPath, "next");
    EXPECT_EQ(ReadFileBytes(LogPath), "next\n");
    std::remove(LogPath.c_str());
  }
}

// Writers in processes of their own, all released at once, append to a log
// just below the limit. The file that crosses the limit is moved to the
// backup once: no later rotation removes it or moves a small file over it,
// and every record is whole in one of the two files.
void WriteTogether(const std::string& logPath, int writers, int records) {
  // Each child blocks reading the gate until every write end is closed. The parent closes its ends
  // only after all forks, so every child's read returns 0 together.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child still holding a write end would never see the end of the gate.
      close(gate[1]);
      char byte;
      while (read(gate[0], &byte, 1) > 0) {
      }
      for (int r = 0; r < records; ++r) {
        std::string record = "writer " + std::to_string(w) + " record " + std::to_string(r) +
                             std::string(40, '.');
        WriteLog(logPath, record.c_str());
      }
      // _exit leaves out the atexit handlers and the flushing of stdio buffers copied from the
      // test process.
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // the end of the gate releases every writer at once
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST_F(RunLogTest, ParallelWritersRotateOnce) {
  struct Case {
    int writers;
    long below;  // bytes below the limit at the start
  } cases[] = {{2, 0}, {8, 2000}};
  for (const Case& c : cases) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::to_string(c.writers) + " writers, round " + std::to_string(round));
      std::remove(LogPath.c_str());
      WriteFileBytes(LogBackupPath, "old backup\n");
      std::string filler(static_cast<size_t>(kLogRotateLimit - c.below), 'a');
      // The filler ends in a line feed, so the first appended record starts a line of its own and
      // the line check below sees whole records.
      filler.back() = '\n';
      WriteFileBytes(LogPath, filler);
      const int records = 100;
      WriteTogether(LogPath, c.writers, records);

      std::string backup = ReadFileBytes(LogBackupPath);
      ASSERT_GT(static_cast<long>(backup.size()), kLogRotateLimit);
      // The backup must be the big log followed by records. If a later rotation had moved a small
      // new file over it, this prefix would be missing.
      ASSERT_EQ(backup.compare(0, filler.size(), filler), 0) << "the backup is not the big log";
      std::string lines = backup.substr(filler.size()) + ReadFileBytes(LogPath);
      std::set<std::string> seen;
      size_t from = 0;
      while (from < lines.size()) {
        size_t end = lines.find('\n', from);
        ASSERT_NE(end, std::string::npos);
        std::string line = lines.substr(from, end - from);
        // Every record ends in 40 dots, so an interleaved write shows up as a line without them.
        EXPECT_EQ(line.size() >= 40 ? line.substr(line.size() - 40) : "", std::string(40, '.'))
            << "a mixed line: " << line;
        seen.insert(line);
        from = end + 1;
      }
      // Records are all distinct, so the set's size counts every record that survived in either
      // file.
      EXPECT_EQ(seen.size(), static_cast<size_t>(c.writers * records)) << "records were lost";
    }
  }
}

TEST_F(RunLogTest, MissingFolderDropsTheRecord) {
  LogPath = dir_.File("missing/VelqLog.txt");
  EXPECT_EQ(WriteLog(LogPath, "lost"), -1);
  EXPECT_FALSE(FileExists(LogPath));
}

// Builds the expected stamp on its own from a struct tm: "ymd" puts the year first, any other
// layout the day first.
std::string Expected(const char* layout, const std::tm& t) {
  char out[32];
  if (std::strcmp(layout, "ymd") == 0) {
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  } else {
    std::snprintf(out, sizeof out, "%02d%02d%04d%02d%02d%02d", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  }
  return out;
}

// Reads the stamp between two clock readings; retried when a second boundary
// falls between them.
std::string StampAndExpect(const char* format, const char* layout, std::string* expected) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::time_t before = std::time(nullptr);
    std::string stamp = GetTimeStamp(format);
    std::time_t after = std::time(nullptr);
    // A second boundary between the two readings would make the expected time differ from the
    // stamped one.
    if (before != after) continue;
    std::tm local{};
    localtime_r(&before, &local);
    *expected = Expected(layout, local);
    return stamp;
  }
  ADD_FAILURE() << "clock kept moving";
  return {};
}

TEST(TimeStampTest, LayoutsInLocalTimeAnyCase) {
  // A fixed zone rule makes local time independent of the host's zone.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const struct {
    const char* format;
    const char* layout;
  } cases[] = {{"yyyymmddhhminss", "ymd"}, {"YYYYMMDDHHMINSS", "ymd"}, {"yYyYmMdDhHmInSs", "ymd"},
               {"ddmmyyyyhhminss", "dmy"}, {"DDMMYYYYHHMINSS", "dmy"}};
  for (const auto& c : cases) {
    std::string expected;
    EXPECT_EQ(StampAndExpect(c.format, c.layout, &expected), expected) << c.format;
  }
  unsetenv("TZ");
  tzset();
}

TEST(TimeStampTest, TimeZoneIsRespected) {
  setenv("TZ", "UTC0", 1);
  tzset();
  std::string utc = GetTimeStamp("yyyymmddhhminss");
  setenv("TZ", "XST-14", 1);  // fourteen hours east of UTC
  tzset();
  std::string east = GetTimeStamp("yyyymmddhhminss");
  unsetenv("TZ");
  tzset();
  // Characters 8 and 9 hold the hour. UTC and UTC+14 never share an hour, because 14 is not a
  // multiple of 24.
  EXPECT_NE(utc.substr(8, 2), east.substr(8, 2));
}

int64_t FixedCalendar() { return 1700000000; }  // 2023-11-14 22:13:20 UTC

TEST(TimeStampTest, StampsComeFromTheCalendarClock) {
  setenv("TZ", "UTC0", 1);
  tzset();
  // Only the calendar reader is replaced. In UTC, 1700000000 gives the two stamps expected below.
  SetClockReadersForTest(FixedCalendar, nullptr);
  std::string rowStamp = GetTimeStamp(kRowStampLayout);
  std::string logStamp = GetTimeStamp(kLogStampLayout);
  SetClockReadersForTest(nullptr, nullptr);
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(rowStamp, "20231114221320");
  EXPECT_EQ(logStamp, "14112023221320");
}

TEST(TimeStampTest, UnknownFormatKeepsThePreviousStamp) {
  // In a fresh process the first unknown format gives the empty text; the
  // threadsafe style re-runs the binary, so the child starts fresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const char* first = GetTimeStamp("hhmmss");
        std::exit(first[0] == '\0' ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const char* made = GetTimeStamp("yyyymmddhhminss");
  std::string copy = made;
  EXPECT_EQ(copy.size(), 14u);
  // More than 15 characters leaves the copied name empty, so no layout matches and StampBuffer
  // stays as it was.
  const char* again = GetTimeStamp("yyyymmddhhminssx");  // 16 characters: unknown
  // Every call returns the same buffer, so the pointers are equal.
  EXPECT_EQ(again, made);
  EXPECT_EQ(std::string(again), copy);
  EXPECT_EQ(GetTimeStamp("nonsense"), made);
  EXPECT_EQ(std::string(StampBuffer), copy);
}

}  // namespace

/*
 * Checks FormatMetrics' output against a three-terminal run and that LastSuccessIn reads the
 * timestamp back, then that WriteFileAtomically replaces an existing file and leaves no temporary
 * file on success or on failure. Samples are searched for as whole lines with their LF, so both
 * the names and the number formats are pinned.
 */
#include "tools/velqfleet/fleet_metrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/kit/temp_dir.h"

namespace fleet {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Terminal a succeeds in 0.3 s on its first attempt; results[1], a copy of a with dst set, takes
// 40 s over three attempts and is expected to count as failed; c never starts. So ok, failed and
// not-started are 1 each, attempts 1 + 3 = 4, retries 2, and the histogram holds two samples
// summing 40.3.
TEST(FleetMetrics, CountsAndLastSuccess) {
  std::vector<TerminalResult> results(3);
  results[0].terminal = std::string("a");  // as a move: g++ 12 -O3 misreads a literal's assignment
  results[0].started = results[0].exited = true;
  results[0].exitStatus = 0;
  results[0].row.kind = RowKind::kFound;
  results[0].seconds = 0.3;
  results[0].attempts = 1;
  results[1] = results[0];
  results[1].row.dstNull = false;
  results[1].row.dst = 10061;
  results[1].seconds = 40;
  results[1].attempts = 3;
  results[1].slotWaits = 2;
  results[2].terminal = std::string("c");
  FleetRunFacts facts;
  facts.seconds = 41.5;
  facts.endedAt = 1765600000.25;
  facts.exitStatus = 1;
  facts.lastSuccessAt = 1765500000;
  std::string text = FormatMetrics(results, facts);
  for (const std::string line :
       {"velqfleet_terminals{result=\"ok\"} 1\n", "velqfleet_terminals{result=\"failed\"} 1\n",
        "velqfleet_terminals{result=\"not-started\"} 1\n", "velqfleet_attempts 4\n",
        "velqfleet_retries 2\n", "velqfleet_slot_waits 2\n",
        "velqfleet_run_duration_seconds_bucket{le=\"0.25\"} 0\n",
        "velqfleet_run_duration_seconds_bucket{le=\"0.5\"} 1\n",
        "velqfleet_run_duration_seconds_bucket{le=\"30\"} 1\n",
        "velqfleet_run_duration_seconds_bucket{le=\"60\"} 2\n",
        "velqfleet_run_duration_seconds_bucket{le=\"+Inf\"} 2\n",
        "velqfleet_run_duration_seconds_sum 40.300\n", "velqfleet_run_duration_seconds_count 2\n",
        "velqfleet_duration_seconds 41.500\n", "velqfleet_last_run_timestamp_seconds 1765600000.250\n",
        "velqfleet_last_success_timestamp_seconds 1765500000.000\n", "velqfleet_exit_status 1\n"}) {
    // On a miss the whole text is printed after the line that was not found.
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_DOUBLE_EQ(LastSuccessIn(text), 1765500000);
  // A non-numeric value reads as no earlier success.
  EXPECT_DOUBLE_EQ(LastSuccessIn("velqfleet_last_success_timestamp_seconds x\n"), 0);
  EXPECT_DOUBLE_EQ(LastSuccessIn(""), 0);
}

// Writing twice shows the rename replaces an existing file.
TEST(FleetMetrics, WritesAtomically) {
  TempDir dir;
  const std::string path = dir.File("fleet.prom");
  ASSERT_EQ(WriteFileAtomically(path, "old\n"), "");
  ASSERT_EQ(WriteFileAtomically(path, "new\n"), "");
  EXPECT_EQ(Read(path), "new\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // A folder that does not exist: an error, and nothing left behind.
  EXPECT_NE(WriteFileAtomically(dir.File("none/fleet.prom"), "x\n"), "");
  // A target that cannot be replaced (a folder): the old one stays, no temporary file.
  std::filesystem::create_directories(dir.File("busy.prom/inside"));
  // busy.prom is a folder that is not empty, so the rename fails.
  EXPECT_NE(WriteFileAtomically(dir.File("busy.prom"), "x\n"), "");
  EXPECT_FALSE(std::filesystem::exists(dir.File("busy.prom.tmp")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("busy.prom/inside")));
}

}  // namespace
}  // namespace fleet

/*
 * Moves a run's records from its own VelqLog.txt into DIR/NAME.log and into the shared run log.
 * offset_ marks how much of the run's file has been passed on. Forward passes whole lines only.
 * Finish passes the rest, including a last line without a line feed, and then removes the run's
 * folder. Prepare first finishes any folder an earlier run left, then makes a fresh one.
 */
#include "tools/velqfleet/fleet_transcript.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/run_log.h"
#include "tools/velqfleet/fleet_policy.h"

namespace fleet {

namespace fs = std::filesystem;

RunTranscript::RunTranscript(std::string logDir, std::string filesFolder, const std::string& terminal)
    : logDir_(std::move(logDir)), filesFolder_(std::move(filesFolder)), name_(SafeFileName(terminal)) {
  runRoot_ = (fs::path(logDir_) / ".runs" / name_).string();
}

std::string RunTranscript::WorkingFolder() const {
  return (fs::path(runRoot_) / "run" / "run").string();
}

std::string RunTranscript::TranscriptPath() const {
  return (fs::path(logDir_) / (name_ + ".log")).string();
}

std::string RunTranscript::Prepare() {
  std::error_code error;
  if (fs::exists(runRoot_, error)) {
    // The folder was left by an earlier run, so none of its log has been passed on by this object;
    // it all starts from 0.
    offset_ = 0;
    Finish();
  }
  offset_ = 0;
  fs::create_directories(fs::path(runRoot_) / "Orvantis_php" / "log", error);
  if (!error) fs::create_directories(WorkingFolder(), error);
  if (!error) fs::create_directory_symlink(filesFolder_, fs::path(runRoot_) / "Files", error);
  if (error) return "cannot make the run folder " + runRoot_ + ": " + error.message();
  return "";
}

void RunTranscript::Forward() { Pass(false); }

void RunTranscript::Finish() {
  Pass(true);
  std::error_code ignored;
  fs::remove_all(runRoot_, ignored);
}

void RunTranscript::Pass(bool all) {
  fs::path log = fs::path(runRoot_) / "Orvantis_php" / "log" / "VelqLog.txt";
  std::ifstream in(log, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return;
  // Whole records only, until the end: a record ends in a line feed.
  size_t end = all ? text.size() : text.rfind('\n');
  if (end == std::string::npos) return;
  // rfind gives the position of the last line feed, and one more includes it; for the text
  // "ab\ncd" end becomes 3, so "ab" and its line feed pass and "cd" waits.
  if (!all) ++end;
  std::string records = text.substr(0, end);
  if (records.empty()) return;
  offset_ += records.size();
  std::ofstream transcript(TranscriptPath(), std::ios::binary | std::ios::app);
  transcript.write(records.data(), static_cast<std::streamsize>(records.size()));
  // WriteLog adds the line feed of its record.
  if (records.back() == '\n') records.pop_back();
  WriteLog(LogPath, records.c_str());
}

}  // namespace fleet

#include "support/run_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "support/clock.h"
#include "support/platform.h"
#include "support/string_list.h"

std::string LogPath;
std::string LogBackupPath;
std::string MessageBuffer;
char StampBuffer[15] = "";
bool LogFailureReported = false;

namespace {

// Formats into MessageBuffer. One pass into a stack area serves every
// message of a run but those with very long texts, which take a second pass
// into a buffer of their size.
void FormatInto(const char* format, va_list args) VELQ_VPRINTF_LIKE(1);

void FormatInto(const char* format, va_list args) {
  char quick[512];
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(quick, sizeof quick, format, args);
  if (needed < 0) {
    MessageBuffer.clear();
  } else if (static_cast<size_t>(needed) < sizeof quick) {
    MessageBuffer.assign(quick, static_cast<size_t>(needed));
  } else {
    MessageBuffer.assign(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(MessageBuffer.data(), MessageBuffer.size(), format, again);
    MessageBuffer.resize(static_cast<size_t>(needed));
  }
  va_end(again);
}

// The first record of the run that cannot be written is reported on
// standard error, so a missing or read-only log does not go unnoticed; the
// run itself goes on.
void ReportLogFailure(const std::string& path) {
  if (LogFailureReported) return;
  LogFailureReported = true;
  std::string reason = FileErrorText(errno);
  std::fprintf(stderr, "Protokoll %s kann nicht geschrieben werden: %s\n", path.c_str(),
               reason.c_str());
}

}  // namespace

std::string FileErrorText(int code) {
  switch (code) {
    case ENOENT: return "Ordner oder Datei nicht vorhanden";
    case ENOTDIR: return "ein Teil des Pfades ist kein Ordner";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case EROFS: return "Dateisystem nur lesbar";
    case EISDIR: return "der Pfad ist ein Ordner";
    case ENOSPC: return "kein Platz auf dem Datentr\xE4ger";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENAMETOOLONG: return "Pfad zu lang";
    default: return "Fehler " + std::to_string(code);
  }
}

const char* FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(format, args);
  va_end(args);
  return MessageBuffer.c_str();
}

void LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(format, args);
  va_end(args);
  WriteLog(LogPath, MessageBuffer.c_str());
}

int WriteLog(const std::string& path, const char* text) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    ReportLogFailure(path);
    return -1;
  }
  // The record and its line end leave in one append, so records of runs
  // that write the same log at once never mix within a line.
  // A buffer that holds the whole record lets stdio hand it to the system
  // in a single write.
  std::string record = text;
  record += '\n';
  char quick[1024];
  std::vector<char> large;
  char* area = quick;
  if (record.size() >= sizeof quick) {
    large.resize(record.size() + 1);
    area = large.data();
  }
  std::setvbuf(file, area, _IOFBF, record.size() >= sizeof quick ? large.size() : sizeof quick);
  bool written = PlatformAppendLog(file, record.data(), record.size());
  if (!written) ReportLogFailure(path);
  long position = std::ftell(file);
  if (position > kLogRotateLimit) {
    // Another run may cross the limit at the same moment; only the file
    // that is still at LogPath is moved, once.
    PlatformRotateLog(file, LogPath.c_str(), LogBackupPath.c_str());
  }
  if (std::fclose(file) != 0) {
    if (written) ReportLogFailure(path);
    written = false;
  }
  return written ? 0 : -1;
}

const char* GetTimeStamp(const char* format) {
  std::tm now{};
  bool haveTime = ToLocalTime(CalendarSeconds(), &now);
  char name[16] = "";
  if (std::strlen(format) <= 15) {
    std::strcpy(name, format);
    StrUpper(name);
  }
  if (!haveTime) return StampBuffer;
  unsigned year = static_cast<unsigned>(now.tm_year + 1900) % 10000u;
  unsigned month = static_cast<unsigned>(now.tm_mon + 1) % 100u;
  unsigned day = static_cast<unsigned>(now.tm_mday) % 100u;
  unsigned hour = static_cast<unsigned>(now.tm_hour) % 100u;
  unsigned minute = static_cast<unsigned>(now.tm_min) % 100u;
  unsigned second = static_cast<unsigned>(now.tm_sec) % 100u;
  char made[32];
  if (std::strcmp(name, "YYYYMMDDHHMINSS") == 0) {
    std::snprintf(made, sizeof made, "%04u%02u%02u%02u%02u%02u", year, month, day, hour, minute,
                  second);
  } else if (std::strcmp(name, "DDMMYYYYHHMINSS") == 0) {
    std::snprintf(made, sizeof made, "%02u%02u%04u%02u%02u%02u", day, month, year, hour, minute,
                  second);
  } else {
    return StampBuffer;
  }
  std::memcpy(StampBuffer, made, sizeof StampBuffer - 1);
  StampBuffer[sizeof StampBuffer - 1] = '\0';
  return StampBuffer;
}

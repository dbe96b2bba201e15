// Run log and time stamps.
#pragma once

#include <string>

#include "support/printf_check.h"

// Paths of the run log and its single backup; filled once at the start of a
// run, before the first record, and not changed afterwards.
extern std::string LogPath;
extern std::string LogBackupPath;

// Fixed locations, relative to the working directory.
inline constexpr const char* kLogPathText = "../../Orvantis_php/log/VelqLog.txt";
inline constexpr const char* kLogBackupPathText = "../../Orvantis_php/log/VelqLog.bak";

// Size above which the log is moved to the backup (strictly greater).
inline constexpr long kLogRotateLimit = 10485760L;

// Shared scratch text: a message with values is formatted into it, then
// logged or printed. Each use overwrites it. It holds a message of any
// length, so no record is cut.
extern std::string MessageBuffer;

// Formats into MessageBuffer and returns its text (valid until the next use).
const char* FormatText(const char* format, ...) VELQ_PRINTF_LIKE(1, 2);

// Formats into MessageBuffer and appends it to the run log at LogPath as one
// record (as WriteLog does).
void LogMessage(const char* format, ...) VELQ_PRINTF_LIKE(1, 2);

// Appends text and one line feed to the file at path in one append, then
// moves the file to LogBackupPath when it has grown above kLogRotateLimit
// bytes (the rotation always acts on LogPath and LogBackupPath, and only on
// the file that crossed the limit, once, however many runs write the log).
// A record that cannot be written is dropped; the first such record of the
// process is reported with one line on standard error (the path and the
// reason), later ones silently. Returns 0 when the record was written, -1
// when it was dropped (the file could not be opened, written or closed).
int WriteLog(const std::string& path, const char* text);

// A short German description of a file operation's error number (errno),
// for messages to the operator.
std::string FileErrorText(int code);

// True once a record could not be written and that was reported.
extern bool LogFailureReported;

// The two stamp layouts: the one of the table rows and the one of the
// log's start line.
inline constexpr const char* kRowStampLayout = "yyyymmddhhminss";
inline constexpr const char* kLogStampLayout = "ddmmyyyyhhminss";

// The latest stamp made by GetTimeStamp; empty until the first success.
extern char StampBuffer[15];

// Formats the current local time into StampBuffer and returns it. format is
// matched without regard to case: "yyyymmddhhminss" or "ddmmyyyyhhminss".
// Any other format leaves StampBuffer as it was. Every call returns the same
// buffer, so a stamp must be used or copied before the next call.
const char* GetTimeStamp(const char* format);

/*
 * Builds UPDATE statements for one terminal's row in QXSYSTEM.QXS1140TRM and runs them on the
 * current connection. Each operation formats its text, with the string values escaped, into the
 * shared StatementBuffer, then runs it through RunRowStatement. NoteRowWrite passes each status
 * through and records the first failure that is not a lost connection in RowWriteFailure. Only
 * TrmDownloadState commits, so a start or end becomes durable through a later state record or
 * TrmCommit. TrmRecordStatus adds the current stamp and keeps the outcome in RunStatus and
 * LastRecordedStatus.
 */
#include "db/terminal_status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/db_connection.h"
#include "support/run_log.h"
#include "support/run_state.h"

std::string StatementBuffer;
int32_t LastRecordedStatus = 0;
int32_t RowWriteFailure = 0;

// Two passes: the first vsnprintf, given a null buffer, measures the length, and the second fills
// a buffer of exactly that size. va_copy is needed because the first pass consumes args. A format
// error (negative length) leaves an empty statement.
void FormatStatement(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) length = 0;
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  StatementBuffer.assign(text.data(), static_cast<size_t>(length));
}

namespace {

// Keeps the first failed write to the row (see RowWriteFailure); returns
// status.
int NoteRowWrite(int status) {
  // A status of 0 is never noted, a later failure never replaces an earlier one, and a lost
  // connection is left for the run's end to handle.
  if (status != 0 && RowWriteFailure == 0 && !DbConnectionLost(status)) RowWriteFailure = status;
  return status;
}

// Runs StatementBuffer as a single statement on the row and releases any
// result.
int RunRowStatement() {
  LocalQuery update(StatementBuffer.c_str());
  return NoteRowWrite(DbExecute(update.q));
}

}  // namespace

std::string EscapeSqlText(const char* text) {
  size_t length = std::strlen(text);
  // Worst case, every byte is escaped to two, plus the terminator. With a connection, its own
  // character set decides the escaping; without one, the connectionless function is used. The
  // error return of -1 yields an empty text.
  std::vector<char> escaped(2 * length + 1);
  unsigned long written =
      DbHandle != nullptr
          ? mysql_real_escape_string(DbHandle, escaped.data(), text, length)
          : mysql_escape_string(escaped.data(), text, length);
  if (written == static_cast<unsigned long>(-1)) written = 0;
  return std::string(escaped.data(), written);
}

int TrmDownloadStart(const char* terminal, const char* stamp, const char* user,
                     const char* transfer, int16_t type) {
  // The three texts and the terminal name are escaped and quoted, while the type is written as a
  // plain signed number. The row's status is reset to NULL and its progress to 0.
  FormatStatement(
      "UPDATE QXSYSTEM.QXS1140TRM  SET TrmDtd = '%s',   TrmDbe = '%s',   TrmDnm = '%s',   "
      "TrmDtp = %d,     TrmDst = NULL,   TrmDpg = 0,   TrmDac = 1  WHERE TrmNam = '%s'",
      EscapeSqlText(stamp).c_str(), EscapeSqlText(user).c_str(), EscapeSqlText(transfer).c_str(),
      static_cast<int>(type), EscapeSqlText(terminal).c_str());
  return RunRowStatement();
}

int TrmDownloadState(const char* terminal, const char* stamp, int32_t status, int16_t progress) {
  FormatStatement(
      "UPDATE QXSYSTEM.QXS1140TRM  SET TrmDtd = '%s',   TrmDst = %d,   TrmDpg = %d  WHERE "
      "TrmNam = '%s'",
      EscapeSqlText(stamp).c_str(), static_cast<int>(status), static_cast<int>(progress),
      EscapeSqlText(terminal).c_str());
  int result = RunRowStatement();
  // Committed whatever the update returned, so an earlier start record
  // becomes durable too.
  TrmCommit();
  return result;
}

int TrmDownloadEnd(const char* terminal, const char* stamp) {
  FormatStatement(
      "UPDATE QXSYSTEM.QXS1140TRM  SET TrmDtd = '%s',   TrmDac = 0  WHERE TrmNam = '%s'",
      EscapeSqlText(stamp).c_str(), EscapeSqlText(terminal).c_str());
  return RunRowStatement();
}

int TrmCommit() { return NoteRowWrite(DbCommitStatus()); }

int32_t TrmRecordStatus(int32_t status) {
  // For example, with status 530 and a successful update, RunStatus becomes 0 and
  // LastRecordedStatus becomes 530. If the update fails, RunStatus holds the error and
  // LastRecordedStatus keeps its earlier value.
  RunStatus = TrmDownloadState(TerminalName.c_str(), GetTimeStamp(kRowStampLayout), status, 0);
  if (RunStatus == 0) LastRecordedStatus = status;
  if (RunStatus != 0 && DebugMode) {
    std::printf("Schreiben in Tab Qxs1140Trm fehlgeschlagen, Error: %d\n", RunStatus);
  }
  return RunStatus;
}

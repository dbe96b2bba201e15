// The terminal's row in QXSYSTEM.QXS1140TRM: start, status and end of a
// transfer, and the statement text the row and location statements are
// formatted into.
#pragma once

#include <cstdint>
#include <string>

#include "support/printf_check.h"

// The last formatted status or location statement (of any length).
extern std::string StatementBuffer;

// Formats a statement into StatementBuffer; it holds a statement of any
// length.
void FormatStatement(const char* format, ...) VELQ_PRINTF_LIKE(1, 2);

// text escaped for a place between single quotes of a statement, with the
// connection's escaping (quote, backslash, NUL, line ends ...).
std::string EscapeSqlText(const char* text);

// The texts of the three status operations are escaped with EscapeSqlText,
// so a name holding a quote or a backslash selects its own row only.

// Every write to the terminal row below (each UPDATE, and each COMMIT made
// through TrmDownloadState or TrmCommit) that fails for another reason than
// a lost connection is noted in RowWriteFailure. A lost connection is not
// noted there: the run's end reconnects, records the lost number in the row
// and ends it again, or exits with that number.

// Marks the transfer as started (TrmDac 1, TrmDst NULL, TrmDpg 0). Returns
// the status of the UPDATE. Not committed here.
int TrmDownloadStart(const char* terminal, const char* stamp, const char* user,
                     const char* transfer, int16_t type);

// Records status and progress in the row and commits, whatever the UPDATE
// returned. Returns the status of the UPDATE.
int TrmDownloadState(const char* terminal, const char* stamp, int32_t status, int16_t progress);

// Marks the transfer as ended (TrmDac 0). Not committed here.
int TrmDownloadEnd(const char* terminal, const char* stamp);

// Commits the row's changes. Returns 0 or the COMMIT's error number.
int TrmCommit();

// The number of the first write to the row that failed for another reason
// than a lost connection (0 while there was none). A row that could not be
// written may read like a clean transfer (a refused start update leaves
// TrmDst NULL and the end update still sets TrmDac 0), so the run's exit
// status must not say success then.
extern int32_t RowWriteFailure;

// Records status (progress 0) in the row of TerminalName with a stamp of
// the current time, as TrmDownloadState does, and keeps the result in
// RunStatus; in debug mode a failed update is reported on standard output.
// Returns RunStatus.
int32_t TrmRecordStatus(int32_t status);

// The status the latest TrmRecordStatus of this process wrote into the row
// (0 until one was written).
extern int32_t LastRecordedStatus;

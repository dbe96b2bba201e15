// One run of the tool: command line, database, entry lists, terminal
// transfer, terminal row and the final output line.
#pragma once

#include <cstdint>

inline constexpr int kTerminalPort = 5010;
inline constexpr int kTerminalTimeoutSeconds = 30;
inline constexpr const char* kTransferName = "Registry";
inline constexpr int16_t kTransferType = 40;
// Seconds the end sequence may take after a stop request before the process
// is ended at once.
inline constexpr int kStopGraceSeconds = 5;

// Runs the whole transfer for the command line and returns the exit status:
// 91 for a refused command line, the failing status for a failed database
// connection or entry list, and after that 0; but 128 + the signal number
// when a stop was requested, and the database status when the connection
// was lost and the row could not be ended.
int RunVelqreg(int argc, char** argv);

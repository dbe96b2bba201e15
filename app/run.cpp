#include "app/run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/load_entries.h"
#include "support/run_state.h"
#include "db/db_connection.h"
#include "db/terminal_status.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/run_log.h"
#include "support/status_table.h"
#include "support/string_list.h"
#include "terminal/command_script.h"
#include "terminal/qx_socket.h"
#include "terminal/registry_transfer.h"

namespace {

void DebugPrint(const char* text) {
  if (DebugMode) std::fputs(text, stdout);
}

// Refuses a bad command line: message on standard output, abort text in the log.
int RefuseCommandLine(const char* printed, const char* logged) {
  std::fputs(printed, stdout);
  WriteLog(LogPath, logged);
  return kStatusBadInput;
}

int CheckCommandLine(int argc, char** argv) {
  if (argc - 1 < 3) {
    return RefuseCommandLine("fehlender Parameter\n", "falsche Parameteranzahl --> Abbruch");
  }
  if (std::strlen(argv[1]) > kUserNameMax) {
    return RefuseCommandLine("Benutzername zu lang !!!\n", "Benutzername zu lang --> Abbruch");
  }
  UserName = argv[1];
  if (std::strlen(argv[2]) > kTerminalNameMax) {
    return RefuseCommandLine("Terminalname zu lang !!!\n", "Terminalname zu lang --> Abbruch");
  }
  TerminalName = argv[2];
  if (std::strlen(argv[3]) > kRunModeMax) {
    return RefuseCommandLine("falscher Modus !!!\n", "falscher Modus --> Abbruch");
  }
  std::string mode = argv[3];
  StrUpper(mode.data());
  RunMode = mode;
  if (argc - 1 >= 4) {
    std::string debugSwitch = argv[4];
    StrUpper(debugSwitch.data());
    if (debugSwitch == "/D") DebugMode = true;
  }
  return 0;
}

// The terminal could not be reached: record the error number in its row and
// mark the transfer as ended.
void RecordConnectFailure(int32_t error) {
  LogMessage("Socket-Error : %d", error);
  if (DebugMode) std::printf("Socket-Error: %d\n", error);
  // The end update issued here prints nothing, so the failed status update
  // is reported before it rather than after it.
  TrmRecordStatus(error);
  TrmDownloadEnd(TerminalName.c_str(), GetTimeStamp(kRowStampLayout));
}

// Creates, resolves and opens the terminal connection, then transfers.
void ContactTerminal() {
  int32_t error = 0;
  TerminalConnection = SocketCreate(&error);
  if (TerminalConnection == nullptr) {
    LogMessage("Fehler beim Erzeugen Socket : %d", error);
    if (DebugMode) std::printf("Socket-Error: %d\n", error);
    RecordConnectFailure(error);
    return;
  }
  error = SocketResolve(TerminalConnection, TerminalName.c_str());
  if (error != 0) {
    std::fputs("Terminal nicht gefunden!\n", stdout);
    RecordConnectFailure(error);
    return;
  }
  SocketSetPort(TerminalConnection, kTerminalPort);
  error = SocketSetTimeout(TerminalConnection, kTerminalTimeoutSeconds);
  if (error != 0) {
    RecordConnectFailure(error);
    return;
  }
  DebugPrint("Start Socket\n\n");
  if (SocketOpen(TerminalConnection) != 0) {
    error = SocketError(TerminalConnection);
    if (DebugMode) std::printf("SocketOpen-Error: %d", error);
    RecordConnectFailure(error);
    return;
  }
  SendRegistry();
}

// The end update and its COMMIT. Returns the first lost-connection number
// among them, or 0. A failed end update is logged (and shown in debug mode).
int32_t EndRowAndCommit() {
  RunStatus = TrmDownloadEnd(TerminalName.c_str(), GetTimeStamp(kRowStampLayout));
  if (RunStatus != 0) {
    if (DebugMode) {
      std::printf("\nSchreiben in Tab Qxs1140Trm fehlgeschlagen, Error: %d\n", RunStatus);
    }
    LogMessage("Fehler Schreiben Qxs1140Trm : %d\n", RunStatus);
  }
  int32_t commit = TrmCommit();
  if (DbConnectionLost(RunStatus)) return RunStatus;
  if (DbConnectionLost(commit)) {
    // The end update went down with the connection.
    LogMessage("Fehler Schreiben Qxs1140Trm : %d\n", commit);
    return commit;
  }
  return 0;
}

// Marks the row as ended and commits. When the connection turns out to be
// gone, connects once more with the same login, records the lost
// connection's number (what was written during the outage may be lost, so
// the row must not read clean) and ends the row again. Returns 0, or the
// lost-connection number when the row could not be ended.
int32_t EndTerminalRow() {
  int32_t lost = EndRowAndCommit();
  if (lost != 0 && DbReconnect() == 0) {
    TrmRecordStatus(lost);
    lost = EndRowAndCommit();
  }
  DbDisconnect();
  return lost;
}

// The exit status of a run that got past the entry lists: 128 + the signal
// of a stop request; the status that kept the row from being ended; the
// first write to the row that failed (its record may read like a clean
// transfer); or 0.
int EndedRunStatus(int32_t unended) {
  if (StopRequest() != 0) return 128 + StopRequest();
  if (unended != 0) return ExitStatusOf(unended);
  return RowWriteFailure != 0 ? ExitStatusOf(RowWriteFailure) : 0;
}

// Logs a stop request once, however often it is asked.
void NoteStopRequest() {
  static bool noted = false;
  if (noted || StopRequest() == 0) return;
  noted = true;
  LogMessage("   Abbruch durch Signal %d", StopRequest());
}

int EndRun() {
  NoteStopRequest();
  int32_t unended = EndTerminalRow();
  if (TerminalConnection != nullptr) {
    SocketClose(TerminalConnection);
    SocketFree(TerminalConnection);
    TerminalConnection = nullptr;
  }
  ListFree(&CommandScript);
  ListFree(&ValueList);
  ListFree(&TypeList);
  ListFree(&NameList);
  if (!LastReply.empty() && LastReply.compare(0, 3, "250") != 0 &&
      LastReply.compare(0, 3, "200") != 0 && LastReply.size() > 3) {
    LastReply.resize(3);
  }
  NoteStopRequest();
  WriteLog(LogPath, "Programm beendet");
  std::printf("%s\n", LastReply.c_str());
  return EndedRunStatus(unended);
}

}  // namespace

int RunVelqreg(int argc, char** argv) {
  LogPath = kLogPathText;
  LogBackupPath = kLogBackupPathText;
  WriteLog(LogPath, "\n\n========================================>");
  LogMessage("Start : %s", GetTimeStamp(kLogStampLayout));

  int refused = CheckCommandLine(argc, argv);
  if (refused != 0) return refused;

  SchemaName = "Qxsystem";
  RunStatus = DbConnect();
  if (RunStatus != 0) {
    LogMessage("DbConnect-Fehler %d   --> Abbruch", RunStatus);
    return ExitStatusOf(RunStatus);
  }
  DebugPrint("DbConnect\n");

  RunStatus = LoadEntries();
  if (RunStatus != 0) return ExitStatusOf(RunStatus);

  // From the start update on, a stop request must not leave the row active:
  // it ends the run in order, through the end sequence.
  CatchStopRequests(kStopGraceSeconds);
  RunStatus = TrmDownloadStart(TerminalName.c_str(), GetTimeStamp(kRowStampLayout),
                               UserName.c_str(), kTransferName, kTransferType);
  if (RunStatus != 0) {
    LogMessage("Fehler Schreiben Qxs1140Trm : %d\n", RunStatus);
    if (DebugMode) {
      std::printf("Schreiben in Tab Qxs1140Trm fehlgeschlagen, Error: %d\n", RunStatus);
    }
  }

  ContactTerminal();
  return EndRun();
}

// One whole run of velqreg (the tool under test, see ToolCommand) as a process: a fresh run root with its
// login file and settings file, the terminal row, a velqterm on the run's own
// loopback address (port 5010), and the checks of everything the run leaves
// behind (exit status, standard output, run log, terminal row, lines the
// terminal received).
#pragma once

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The DB_SYSTEM of the login files written here; names the settings file
// VELQUARD.E2E.INI.
inline constexpr const char* kRunDbSystem = "E2E";

// What the log holds before anything else: the banner and the start line,
// its stamp masked as kStampMask.
inline constexpr const char* kStampMask = "<stamp>";
std::string RunLogStart();

// text with "Start : " + 14 digits turned into "Start : <stamp>".
std::string MaskStartStamps(const std::string& log);
// A terminal row (TerminalRow's form) whose TrmDtd is 14 digits other than
// the initial one, with TrmDtd replaced by "<stamp>"; other rows unchanged.
std::string MaskRowStamp(const std::string& row);

// The row a run leaves after its start and end updates: user, "Registry",
// 40, the status (NULL or a number), progress 0 and TrmDac 0.
std::string EndedRow(const std::string& user, const std::string& status);

// The log records of a login that velqterm accepts with its default
// replies, and the lines it receives for it.
inline const std::string kLoginLog =
    "-->Registry schreiben: \n"
    "   200 velqterm ready\n"
    "   331 password required\n"
    "   230 logged in\n";
inline const std::vector<std::string> kLoginLines = {"USER Supervisor", "PASS m3p8w2r6t1hjcv"};

class VelqtermProcess;

// What a case's `during` step can act on while velqreg runs.
struct RunInProgress {
  pid_t velqreg;                     // the tool's process
  const VelqtermProcess* terminal;   // the simulator, or null when nothing listens
};

struct VelqregCase {
  std::string name;                     // test name (letters, digits, '_')
  std::string address;                  // 127.0.1.N: velqterm listens here on port 5010
  std::vector<std::string> args;        // velqreg's arguments; "{T}" stands for the terminal name
  std::string settings;                 // VELQUARD.E2E.INI; empty: no such file
  std::vector<std::string> terminal;    // velqterm options
  bool listen = true;                   // false: nothing listens on address
  std::string terminalName;             // the row's name; empty: the address
  bool emptyName = false;               // the row's name is the empty text (terminalName unused)
  bool insertRow = true;                // insert the terminal row before the run
  std::string sibling;                  // another row that must stay as inserted
  bool wrongDbPassword = false;         // login file with a password the server refuses
  std::string dbUser;                   // the login file's LOGIN; empty: the test server's user
  std::string dbPassword;               // its PASS; empty: the test server's password
  std::string net8 = "127.0.0.1";       // the login file's NET8
  std::vector<std::pair<std::string, std::string>> env;  // velqreg's environment, added last
  bool loginFile = true;                // false: no login file (a run from the wrong folder)
  std::function<void()> beforeRun;      // acts once the row is in place, before velqreg starts
  std::function<void(const RunInProgress&)> during;  // acts from outside while velqreg runs
  std::function<void()> afterRun;       // acts once velqreg has ended, before the checks
  int exitStatus = 0;
  int endSignal = 0;                    // the signal that must end velqreg (exitStatus then -1)
  std::string out;                      // exact standard output ("{T}" allowed)
  std::string err;                      // exact standard error
  std::string log;                      // run log after RunLogStart() ("{T}" allowed)
  std::string row;                      // row after the run, masked; "" = no row
  std::vector<std::string> received;    // lines velqterm received ("{T}" allowed)
  bool terminalEnds = true;             // velqterm ends by itself after the run (checked)
  double timeLimit = 20;                // seconds the run may take
};

// A case shows as its name (in gtest's messages and CTest's test names).
inline void PrintTo(const VelqregCase& c, std::ostream* os) { *os << c.name; }

// Replaces every "{T}" in text with name.
std::string FillTerminalName(const std::string& text, const std::string& name);

// Runs the case and checks every outcome with gtest expectations. Returns
// the run's wall-clock seconds (negative when it could not be started).
double RunVelqregCase(const VelqregCase& c);

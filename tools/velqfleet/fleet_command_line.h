// velqfleet's command line and terminal lists.
#pragma once

#include <string>
#include <vector>

namespace fleet {

inline constexpr int kDefaultJobs = 4;
inline constexpr int kMaxJobs = 1024;
// The longest --timeout, in seconds (a day).
inline constexpr double kMaxTimeoutSeconds = 86400;
// The environment variable that names the velqreg to run (--velqreg wins).
inline constexpr const char* kVelqregVariable = "VELQFLEET_VELQREG";

// The most --retries (each retry waits longer, up to the cap).
inline constexpr int kMaxRetries = 20;

enum class Source { kCommandLine, kFile, kAll, kRerun };

struct CommandLine {
  std::string user;
  std::string mode;
  Source source = Source::kCommandLine;
  std::vector<std::string> terminals;  // Source::kCommandLine
  std::string file;                    // Source::kFile
  int jobs = kDefaultJobs;
  bool json = false;
  double timeoutSeconds = 0;           // 0: no time-out
  std::string velqreg;                 // --velqreg; empty: not given
  std::string rerunFile;               // Source::kRerun: a previous result
  int retries = 1;                     // runs again after a transient failure
  int canary = 0;                      // 0: no canary
  int maxFailed = -1;                  // -1: no limit
  bool maxFailedPercent = false;       // maxFailed is a percentage of the list
  bool dryRun = false;
  std::vector<std::string> matches;    // --match patterns; empty: every name
  std::string logDir;                  // --log-dir; empty: none
  std::string metricsFile;             // --metrics; empty: none
  bool help = false;                   // --help: print the usage, nothing else
  bool version = false;                // --version: print the version, nothing else
};

// Parses argv[1..argc-1]. Returns an empty text, or the English message
// for a command line that cannot be run (the caller prints it with the
// usage and exits with 2).
std::string ParseCommandLine(int argc, const char* const* argv, CommandLine& out);

// The usage text (several lines, each ending in LF).
const char* UsageText();

// The terminal names of a list file's content: one a line, LF or CR LF,
// blanks around a name dropped, blank lines skipped, and '#' at the start
// of a line or after a blank begins a comment that runs to the line's end.
std::vector<std::string> ParseTerminalList(const std::string& text);

// True when name matches pattern, shell wildcards as in a file name: '*'
// any run of bytes, '?' one byte, "[...]" one byte of a set ("[!...]" or
// "[^...]" one byte not in it, "a-z" a range), '\\' takes the next byte as
// it is. Letters match without regard to ASCII case, as terminal names do.
bool MatchesPattern(const std::string& pattern, const std::string& name);

// The names that match at least one of patterns (all names when there are
// none), in their order.
std::vector<std::string> Matching(const std::vector<std::string>& names,
                                  const std::vector<std::string>& patterns);

// True when a and b name the same terminal: the row's key and host names
// both ignore the case of letters, so names that differ only in the case of
// ASCII letters are one terminal.
bool SameTerminal(const std::string& a, const std::string& b);

// names without later duplicates (SameTerminal), the first spelling kept,
// in the order of their first appearance.
std::vector<std::string> WithoutDuplicates(const std::vector<std::string>& names);

}  // namespace fleet

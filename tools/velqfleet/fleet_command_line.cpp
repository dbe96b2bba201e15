/*
 * Parses velqfleet's command line into a CommandLine: it checks each option's value, requires USER
 * and MODE, and accepts exactly one source of terminals. It also splits terminal-list text into
 * names and matches names against shell-style wildcards. Names are compared and deduplicated with
 * ASCII case ignored. ParseCommandLine fills a local copy and writes it to its output only when it
 * returns an empty message, so a rejected command line leaves the caller's CommandLine as it was.
 * Patterns, duplicate checks and name comparison all fold case through LowerAscii, so names that
 * differ only in ASCII case count as the same terminal.
 */
#include "tools/velqfleet/fleet_command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "support/run_state.h"

namespace fleet {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only A to Z are changed, so bytes above 127 pass through whatever the locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAsciiText(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// Digits only and at most six of them, so atoi cannot overflow; "+3", "-1" and " 3" are refused,
// while "007" gives 7. jobs is left untouched on failure.
bool ParseJobs(const std::string& text, int& jobs) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int value = std::atoi(text.c_str());
  if (value < 1 || value > kMaxJobs) return false;
  jobs = value;
  return true;
}

// Up to nine digits keeps the value at or below 999,999,999, which fits an int. "0" is accepted;
// callers that need a value above 0 check it themselves.
bool ParseCount(const std::string& text, int most, int& count) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int value = std::atoi(text.c_str());
  if (value > most) return false;
  count = value;
  return true;
}

// Accepts digits with at most one dot, so "1." and ".5" pass but "." does not. strtod's errno and
// the range check reject 0, values above kMaxTimeoutSeconds and any overflow.
bool ParseSeconds(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  size_t dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  if (dots > 1 || text == ".") return false;
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  if (errno != 0 || !std::isfinite(value) || value <= 0 || value > kMaxTimeoutSeconds) return false;
  seconds = value;
  return true;
}

// The comparison ignores case, so "*sto" is accepted, but the mode is stored as the user typed it.
bool KnownMode(const std::string& mode) {
  std::string upper = mode;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == "*GEN" || upper == "*STO";
}

}  // namespace

const char* UsageText() {
  return "usage: velqfleet [OPTION...] USER MODE\n"
         "                 (--all | --file FILE | --rerun-failed RESULT | TERMINAL...)\n"
         "  -j, --jobs N          at most N runs at once (default 4)\n"
         "  --json                the results as one JSON document\n"
         "  --timeout S           ask a run to stop after S seconds, kill it 8 s later\n"
         "  --all                 every terminal of the terminal table\n"
         "  --file FILE           terminal names from FILE, one a line ('-' for standard input)\n"
         "  --rerun-failed RESULT the terminals not ok in a previous result (TSV or JSON)\n"
         "  --match PATTERN       only terminals whose name matches (shell wildcards; repeatable)\n"
         "  --retries N           run again after a transient failure, at most N times (default 1)\n"
         "  --canary N            run the first N terminals first; stop if one of them fails\n"
         "  --max-failed N|P%     start no further run once more than N (or P%) have failed\n"
         "  --dry-run             show what would run and check the setup; run nothing\n"
         "  --log-dir DIR         each terminal's run-log records also in DIR/NAME.log\n"
         "  --metrics FILE        write Prometheus metrics to FILE at the end\n"
         "  --velqreg PATH        the velqreg to run (also: VELQFLEET_VELQREG)\n"
         "  --version             show the version\n";
}

// Returns an empty string on success and an error message otherwise. Only the first error is
// reported, and out is written only on success.
std::string ParseCommandLine(int argc, const char* const* argv, CommandLine& out) {
  CommandLine parsed;
  std::vector<std::string> positional;
  bool all = false;
  bool fileGiven = false;
  bool rerunGiven = false;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is too short to be an option, so it is treated as positional, like every argument
    // after "--".
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // The value of an option: "--name=value", "-jN" or the next argument.
    std::string name = arg;
    std::string value;
    bool inlineValue = false;
    size_t equals = arg.find('=');
    // Only long options split at '='; "-j4" is the only short form with an attached value. Other
    // text such as "-h=x" stays whole and is reported as unknown.
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    } else if (arg.compare(0, 2, "-j") == 0 && arg.size() > 2) {
      name = "-j";
      value = arg.substr(2);
      inlineValue = true;
    }
    // Takes the next argument and advances i past it, so that argument is never parsed as an
    // option; "--file --json" makes "--json" the file name.
    auto takeValue = [&](std::string& into) {
      if (inlineValue) {
        into = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool takesValue = name == "-j" || name == "--jobs" || name == "--timeout" || name == "--file" ||
                      name == "--velqreg" || name == "--rerun-failed" || name == "--match" ||
                      name == "--retries" || name == "--canary" || name == "--max-failed" ||
                      name == "--log-dir" || name == "--metrics";
    // Flags such as --json=1 are refused rather than having the value ignored.
    if (!takesValue && inlineValue) return "option " + name + " takes no value";
    if (name == "--help" || name == "-h") {
      parsed.help = true;
    } else if (name == "--version") {
      parsed.version = true;
    } else if (name == "--dry-run") {
      parsed.dryRun = true;
    } else if (name == "--rerun-failed") {
      // An empty attached value, as in "--rerun-failed=", is refused like a missing one.
      if (!takeValue(parsed.rerunFile) || parsed.rerunFile.empty()) {
        return "option --rerun-failed needs a result file";
      }
      rerunGiven = true;
    } else if (name == "--match") {
      std::string pattern;
      if (!takeValue(pattern) || pattern.empty()) return "option --match needs a pattern";
      parsed.matches.push_back(pattern);
    } else if (name == "--retries") {
      std::string text;
      if (!takeValue(text) || !ParseCount(text, kMaxRetries, parsed.retries)) {
        return "option --retries: '" + text + "' is not a number from 0 to " +
               std::to_string(kMaxRetries);
      }
    } else if (name == "--canary") {
      std::string text;
      if (!takeValue(text) || !ParseCount(text, 1000000, parsed.canary) || parsed.canary < 1) {
        return "option --canary: '" + text + "' is not a number of terminals above 0";
      }
    } else if (name == "--max-failed") {
      std::string text;
      if (!takeValue(text)) return "option --max-failed needs a number or a percentage";
      // "10%" sets percent and checks "10" against 100, while "10" is checked against 1000000. A
      // bare "%" leaves an empty number, which ParseCount refuses.
      bool percent = !text.empty() && text.back() == '%';
      std::string number = percent ? text.substr(0, text.size() - 1) : text;
      if (!ParseCount(number, percent ? 100 : 1000000, parsed.maxFailed)) {
        return "option --max-failed: '" + text + "' is not a number N or a percentage P% (0 to 100)";
      }
      parsed.maxFailedPercent = percent;
    } else if (name == "--log-dir") {
      if (!takeValue(parsed.logDir) || parsed.logDir.empty()) return "option --log-dir needs a folder";
    } else if (name == "--metrics") {
      if (!takeValue(parsed.metricsFile) || parsed.metricsFile.empty()) {
        return "option --metrics needs a file name";
      }
    } else if (name == "--json") {
      parsed.json = true;
    } else if (name == "--all") {
      all = true;
    } else if (name == "-j" || name == "--jobs") {
      std::string text;
      if (!takeValue(text)) return "option " + name + " needs a number";
      if (!ParseJobs(text, parsed.jobs)) {
        return "option " + name + ": '" + text + "' is not a number from 1 to " +
               std::to_string(kMaxJobs);
      }
    } else if (name == "--timeout") {
      std::string text;
      if (!takeValue(text)) return "option --timeout needs a number of seconds";
      if (!ParseSeconds(text, parsed.timeoutSeconds)) {
        return "option --timeout: '" + text + "' is not a number of seconds above 0 (at most 86400)";
      }
    } else if (name == "--file") {
      if (!takeValue(parsed.file)) return "option --file needs a file name";
      if (parsed.file.empty()) return "option --file needs a file name";
      fileGiven = true;
    } else if (name == "--velqreg") {
      if (!takeValue(parsed.velqreg) || parsed.velqreg.empty()) {
        return "option --velqreg needs a path";
      }
    } else {
      return "unknown option " + name;
    }
  }
  // Help and version return before the positional checks, so "velqfleet --version" needs no USER
  // or MODE.
  if (parsed.help || parsed.version) {
    out = parsed;
    return "";
  }
  if (positional.size() < 2) return "USER and MODE are required";
  parsed.user = positional[0];
  parsed.mode = positional[1];
  if (parsed.user.size() > kUserNameMax) {
    return "USER is longer than " + std::to_string(kUserNameMax) + " bytes";
  }
  if (!KnownMode(parsed.mode)) return "MODE must be *GEN or *STO, not '" + parsed.mode + "'";
  parsed.terminals.assign(positional.begin() + 2, positional.end());
  // Exactly one source may be given. A repeated --file counts once and keeps its last value, and
  // --match filters names rather than being a source.
  int sources = (all ? 1 : 0) + (fileGiven ? 1 : 0) + (rerunGiven ? 1 : 0) +
                (parsed.terminals.empty() ? 0 : 1);
  if (sources == 0) {
    return "no terminals: give --all, --file FILE, --rerun-failed RESULT or TERMINAL names";
  }
  if (sources > 1) {
    return "give only one of --all, --file FILE, --rerun-failed RESULT and TERMINAL names";
  }
  // An empty argument ("") reaches here as positional because it is shorter than two characters.
  for (const std::string& name : parsed.terminals) {
    if (name.empty()) return "an empty TERMINAL name";
  }
  parsed.source = all          ? Source::kAll
                  : fileGiven  ? Source::kFile
                  : rerunGiven ? Source::kRerun
                               : Source::kCommandLine;
  out = parsed;
  return "";
}

// Lines end at LF, with a trailing CR dropped. '#' starts a comment only at the start of a line or
// after a blank, so "a#b" keeps its '#'. Each name is trimmed, and blank or comment-only lines add
// nothing. For example, "  t1 # x\r\n#all\n t2" gives {"t1", "t2"}.
std::vector<std::string> ParseTerminalList(const std::string& text) {
  std::vector<std::string> names;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    // For a last line without LF, from passes the end and the loop stops.
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '#' && (i == 0 || IsBlank(line[i - 1]))) {
        line.resize(i);
        break;
      }
    }
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    size_t last = line.size();
    while (last > first && IsBlank(line[last - 1])) --last;
    if (last > first) names.push_back(line.substr(first, last - first));
  }
  return names;
}

namespace {

// The set "[...]" starting at pattern[at] (the '['): whether c is in it, and
// where the pattern goes on after it. A '[' without its ']' is a plain byte.
bool InSet(const std::string& pattern, size_t at, char c, size_t& after, bool& isSet) {
  // A '!' or '^' right after '[' negates the set. The first member may be ']' itself, and a
  // backslash escapes the next byte. Both bounds and c are case-folded before the range test.
  size_t i = at + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  bool found = false;
  bool first = true;
  char lc = LowerAscii(c);
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char low = pattern[i];
    if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
    char high = low;
    // A '-' just before ']' is a literal member, so "[a-]" holds 'a' and '-'.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      if (high == '\\' && i + 3 < pattern.size()) high = pattern[++i + 2];
      i += 2;
    }
    unsigned char lo = static_cast<unsigned char>(LowerAscii(low));
    unsigned char hi = static_cast<unsigned char>(LowerAscii(high));
    unsigned char x = static_cast<unsigned char>(lc);
    if (x >= lo && x <= hi) found = true;
    ++i;
  }
  // Running off the end without a closing ']' means there is no set; the caller then treats '[' as
  // a plain byte.
  if (i >= pattern.size()) {
    isSet = false;
    return false;
  }
  isSet = true;
  after = i + 1;
  // Negation flips the result: "[!0-4]" holds '5' but not '3'.
  return found != negate;
}

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  // Iterative matching with one saved '*' position (enough for shell
  // wildcards: a later '*' replaces the earlier one).
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string::npos;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      char pc = pattern[p];
      if (pc == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++n;
        continue;
      }
      // A set that does not hold the byte falls through to the backtrack below. An unclosed '['
      // matches only a literal '['.
      if (pc == '[') {
        size_t after = 0;
        bool isSet = false;
        bool in = InSet(pattern, p, name[n], after, isSet);
        if (isSet) {
          if (in) {
            p = after;
            ++n;
            continue;
          }
        } else if (name[n] == '[') {
          ++p;
          ++n;
          continue;
        }
      } else {
        // A trailing backslash with nothing after it is compared as itself.
        if (pc == '\\' && p + 1 < pattern.size()) pc = pattern[p + 1];
        if (LowerAscii(pc) == LowerAscii(name[n])) {
          p += pattern[p] == '\\' && p + 1 < pattern.size() ? 2 : 1;
          ++n;
          continue;
        }
      }
    }
    // With no earlier '*', any mismatch is final. Otherwise the star takes one more name byte and
    // matching resumes after it.
    if (starP == std::string::npos) return false;
    p = starP;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Keeps the order of names, and a name matched by several patterns is kept once. With no patterns,
// every name is kept.
std::vector<std::string> Matching(const std::vector<std::string>& names,
                                  const std::vector<std::string>& patterns) {
  if (patterns.empty()) return names;
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    for (const std::string& pattern : patterns) {
      if (MatchesPattern(pattern, name)) {
        kept.push_back(name);
        break;
      }
    }
  }
  return kept;
}

// Equal length is checked first; after that, bytes compare pairwise ignoring ASCII case.
bool SameTerminal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The first spelling and the original order are kept: {"T1","t1","t2"} gives {"T1","t2"}.
std::vector<std::string> WithoutDuplicates(const std::vector<std::string>& names) {
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    if (seen.insert(LowerAsciiText(name)).second) unique.push_back(name);
  }
  return unique;
}

}  // namespace fleet

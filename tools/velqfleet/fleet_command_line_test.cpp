/*
 * Tests the command-line parser, the shell-wildcard matcher and the terminal-list helpers by
 * feeding them fixed inputs and comparing each result field or returned message with an expected
 * value. Parse puts a program name in front so each case lists only the real arguments. The tables
 * of accepted and refused command lines are looped over, with the case name or pattern streamed
 * into each failure. Refusals are checked by the exact English text ParseCommandLine returns, so
 * rewording a message means changing the expectation here too.
 */
#include "tools/velqfleet/fleet_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fleet {
namespace {

// Takes args by value so the program name can be inserted at the front without touching the
// caller's list; ParseCommandLine starts at argv[1], so without it USER would be skipped.
std::string Parse(std::vector<const char*> args, CommandLine& out) {
  args.insert(args.begin(), "velqfleet");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), out);
}

// One accepted command line and the fields it must produce; user, mode and the fleet options are
// checked in the other tests.
struct Accepted {
  const char* name;
  std::vector<const char*> args;
  Source source;
  std::vector<std::string> terminals;
  std::string file;
  int jobs;
  bool json;
  double timeout;
  std::string velqreg;
};

// The table covers options before and after USER and MODE, a glued short value (-j16), the
// --name=value form, '-' as a file name, '--' ending option parsing so dash-led words become
// terminal names, and an empty USER, which is accepted.
TEST(FleetCommandLine, Accepts) {
  const std::vector<Accepted> cases = {
      {"names", {"op", "*STO", "t1", "t2"}, Source::kCommandLine, {"t1", "t2"}, "", 4, false, 0, ""},
      {"options first", {"-j", "8", "--json", "--timeout", "2.5", "op", "*gen", "t1"},
       Source::kCommandLine, {"t1"}, "", 8, true, 2.5, ""},
      {"glued and equals", {"-j16", "--timeout=30", "--velqreg=/x/velqreg", "op", "*STO", "t"},
       Source::kCommandLine, {"t"}, "", 16, false, 30, "/x/velqreg"},
      {"jobs long", {"--jobs", "1", "op", "*STO", "--all"}, Source::kAll, {}, "", 1, false, 0, ""},
      {"file", {"op", "*STO", "--file", "list.txt"}, Source::kFile, {}, "list.txt", 4, false, 0, ""},
      {"file from stdin", {"op", "*STO", "--file", "-"}, Source::kFile, {}, "-", 4, false, 0, ""},
      {"dash names after --", {"op", "*STO", "--", "-odd", "--all"}, Source::kCommandLine,
       {"-odd", "--all"}, "", 4, false, 0, ""},
      {"empty user", {"", "*STO", "t"}, Source::kCommandLine, {"t"}, "", 4, false, 0, ""},
  };
  // A fresh CommandLine for each case, so defaults such as jobs 4 are really checked and are not
  // left over from an earlier parse.
  for (const Accepted& c : cases) {
    CommandLine line;
    EXPECT_EQ(Parse(c.args, line), "") << c.name;
    EXPECT_EQ(line.source, c.source) << c.name;
    EXPECT_EQ(line.terminals, c.terminals) << c.name;
    EXPECT_EQ(line.file, c.file) << c.name;
    EXPECT_EQ(line.jobs, c.jobs) << c.name;
    EXPECT_EQ(line.json, c.json) << c.name;
    // Exact comparison of doubles holds here because 2.5, 30 and 0 are stored exactly.
    EXPECT_EQ(line.timeoutSeconds, c.timeout) << c.name;
    EXPECT_EQ(line.velqreg, c.velqreg) << c.name;
    EXPECT_FALSE(line.help) << c.name;
  }
  // The same object is reused for --help below; --help alone needs neither USER nor MODE and only
  // sets help.
  CommandLine line;
  EXPECT_EQ(Parse({"op", "*sto", "t"}, line), "");
  EXPECT_EQ(line.user, "op");
  // A lowercase mode is accepted and kept as typed, not turned into *STO.
  EXPECT_EQ(line.mode, "*sto");
  EXPECT_EQ(Parse({"--help"}, line), "");
  EXPECT_TRUE(line.help);
}

// Glued and separate values are mixed; --match may repeat and keeps its patterns in order, and
// --rerun-failed makes the source kRerun with the file after it.
TEST(FleetCommandLine, FleetOptions) {
  CommandLine line;
  ASSERT_EQ(Parse({"--retries", "3", "--canary=2", "--max-failed", "10%", "--match", "10.1.*",
                   "--match=hall-?", "--dry-run", "--log-dir", "logs", "--metrics", "m.prom", "op",
                   "*STO", "--rerun-failed", "last.tsv"},
                  line),
            "");
  EXPECT_EQ(line.source, Source::kRerun);
  EXPECT_EQ(line.rerunFile, "last.tsv");
  EXPECT_EQ(line.retries, 3);
  EXPECT_EQ(line.canary, 2);
  // '10%' splits into the number 10 and the percent flag.
  EXPECT_EQ(line.maxFailed, 10);
  EXPECT_TRUE(line.maxFailedPercent);
  EXPECT_EQ(line.matches, (std::vector<std::string>{"10.1.*", "hall-?"}));
  EXPECT_TRUE(line.dryRun);
  EXPECT_EQ(line.logDir, "logs");
  EXPECT_EQ(line.metricsFile, "m.prom");
  // A separate line shows the defaults of options not given; --max-failed 0 stays a count of 0,
  // distinct from the -1 that means no limit.
  CommandLine defaults;
  ASSERT_EQ(Parse({"--max-failed", "0", "op", "*STO", "t"}, defaults), "");
  EXPECT_EQ(defaults.retries, 1);
  EXPECT_EQ(defaults.canary, 0);
  EXPECT_EQ(defaults.maxFailed, 0);
  EXPECT_FALSE(defaults.maxFailedPercent);
  EXPECT_FALSE(defaults.dryRun);
  CommandLine version;
  ASSERT_EQ(Parse({"--version"}, version), "");
  EXPECT_TRUE(version.version);
}

// The cases pin down ASCII case folding ('HALL-*' matches 'hall-12', '[a-c]*' matches 'Beta'),
// both set negations, a backslash escape, a lone '[' taken as itself, ']' as the first member of a
// set, a trailing '*x' failing on a name ending in 'y', and that an empty pattern matches only an
// empty name.
TEST(FleetMatch, ShellWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*", "", true},          {"*", "anything", true},    {"10.1.*", "10.1.2.3", true},
      {"10.1.*", "10.2.1.1", false}, {"hall-?", "hall-7", true}, {"hall-?", "hall-12", false},
      {"HALL-*", "hall-12", true},   {"*-[0-9]", "door-4", true}, {"*-[0-9]", "door-x", false},
      {"*-[!0-9]", "door-x", true},  {"*-[^0-9]", "door-4", false}, {"[a-c]*", "Beta", true},
      {"*a*b*c", "xaybzc", true},    {"*a*b*c", "xaybzcd", false}, {"a\\*", "a*", true},
      {"a\\*", "ab", false},         {"[", "[", true},           {"t[]]", "t]", true},
      {"*x", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxy", false},          {"ä*", "ärger", true},
      {"ä*", "Ärger", false},  {"", "", true},             {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
  // Matching keeps the names' order; no patterns pass every name, while patterns that fit none
  // give an empty list.
  EXPECT_EQ(Matching({"a1", "b1", "a2", "c3"}, {"a*", "*3"}),
            (std::vector<std::string>{"a1", "a2", "c3"}));
  EXPECT_EQ(Matching({"a1", "b1"}, {}), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(Matching({"a1", "b1"}, {"z*"}), std::vector<std::string>{});
}

TEST(FleetCommandLine, Refuses) {
  // One byte past the 50-byte limit that the message names.
  const std::string user51(51, 'u');
  const std::string kOnlyOne =
      "give only one of --all, --file FILE, --rerun-failed RESULT and TERMINAL names";
  // The bounds are tested one past each end (retries 21 and -1, jobs 0 and 1025, canary 0,
  // max-failed 101%); an option given last with no value and an empty value after '=' both count
  // as missing, flags given a value are refused, and '1e3' is refused for --timeout although 1000
  // seconds is within the limit.
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{}, "USER and MODE are required"},
      {{"op"}, "USER and MODE are required"},
      {{"op", "*STO"}, "no terminals: give --all, --file FILE, --rerun-failed RESULT or TERMINAL names"},
      {{"op", "*XYZ", "t"}, "MODE must be *GEN or *STO, not '*XYZ'"},
      {{user51.c_str(), "*STO", "t"}, "USER is longer than 50 bytes"},
      {{"op", "*STO", "--all", "t"}, kOnlyOne},
      {{"op", "*STO", "--all", "--file", "x"}, kOnlyOne},
      {{"op", "*STO", "--rerun-failed", "r.tsv", "t"}, kOnlyOne},
      {{"op", "*STO", "--rerun-failed", "r.tsv", "--all"}, kOnlyOne},
      {{"--retries", "21", "op", "*STO", "t"}, "option --retries: '21' is not a number from 0 to 20"},
      {{"--retries=-1", "op", "*STO", "t"}, "option --retries: '-1' is not a number from 0 to 20"},
      {{"--canary", "0", "op", "*STO", "t"}, "option --canary: '0' is not a number of terminals above 0"},
      {{"--max-failed", "101%", "op", "*STO", "t"},
       "option --max-failed: '101%' is not a number N or a percentage P% (0 to 100)"},
      {{"--max-failed", "x", "op", "*STO", "t"},
       "option --max-failed: 'x' is not a number N or a percentage P% (0 to 100)"},
      {{"--match", "", "op", "*STO", "t"}, "option --match needs a pattern"},
      {{"--log-dir=", "op", "*STO", "t"}, "option --log-dir needs a folder"},
      {{"op", "*STO", "t", "--metrics"}, "option --metrics needs a file name"},
      {{"--dry-run=yes", "op", "*STO", "t"}, "option --dry-run takes no value"},
      {{"op", "*STO", ""}, "an empty TERMINAL name"},
      {{"-j", "0", "op", "*STO", "t"}, "option -j: '0' is not a number from 1 to 1024"},
      {{"-j1025", "op", "*STO", "t"}, "option -j: '1025' is not a number from 1 to 1024"},
      {{"--jobs=x", "op", "*STO", "t"}, "option --jobs: 'x' is not a number from 1 to 1024"},
      {{"op", "*STO", "t", "-j"}, "option -j needs a number"},
      {{"--timeout", "0", "op", "*STO", "t"},
       "option --timeout: '0' is not a number of seconds above 0 (at most 86400)"},
      {{"--timeout", "-1", "op", "*STO", "t"},
       "option --timeout: '-1' is not a number of seconds above 0 (at most 86400)"},
      {{"--timeout", "1e3", "op", "*STO", "t"},
       "option --timeout: '1e3' is not a number of seconds above 0 (at most 86400)"},
      {{"--file", "", "op", "*STO"}, "option --file needs a file name"},
      {{"--json=1", "op", "*STO", "t"}, "option --json takes no value"},
      {{"--verbose", "op", "*STO", "t"}, "unknown option --verbose"},
  };
  // A fresh CommandLine for each case, so no earlier parse can hide a refusal.
  for (const auto& [args, message] : cases) {
    CommandLine line;
    EXPECT_EQ(Parse(args, line), message);
  }
}

// The third case mixes a comment line, CR LF endings, a blank line, a name with trailing blanks
// followed by a comment after a tab, and a tab-indented comment, and only the three names survive.
TEST(FleetTerminalList, LinesCommentsAndLineEnds) {
  EXPECT_EQ(ParseTerminalList(""), std::vector<std::string>{});
  EXPECT_EQ(ParseTerminalList("a\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ParseTerminalList("# hall 1\r\n10.1.2.3\r\n\r\n  10.1.2.4 \t# door\r\n\t#x\r\nlast\r\n"),
            (std::vector<std::string>{"10.1.2.3", "10.1.2.4", "last"}));
  // A '#' inside a name is kept; blanks inside a name too.
  EXPECT_EQ(ParseTerminalList("a#b\nname with blank\n"),
            (std::vector<std::string>{"a#b", "name with blank"}));
  // A lone CR line is blank.
  EXPECT_EQ(ParseTerminalList("\r\n\r\nx\r"), (std::vector<std::string>{"x"}));
}

// SameTerminal folds only ASCII letter case and trims nothing, so a trailing blank makes another
// name; in the list, 'B' falls as a later 'b', and the second 'a' and the 'A' fall after the first
// 'a', leaving b, a, c.
TEST(FleetTerminalList, DuplicatesRunOnce) {
  EXPECT_TRUE(SameTerminal("Term-A", "term-a"));
  EXPECT_FALSE(SameTerminal("term-a", "term-b"));
  EXPECT_FALSE(SameTerminal("term", "term "));
  EXPECT_EQ(WithoutDuplicates({"b", "a", "B", "c", "a", "A"}),
            (std::vector<std::string>{"b", "a", "c"}));
  // Bytes above ASCII are compared as they are.
  EXPECT_EQ(WithoutDuplicates({"\xE4", "\xC4"}), (std::vector<std::string>{"\xE4", "\xC4"}));
}

}  // namespace
}  // namespace fleet

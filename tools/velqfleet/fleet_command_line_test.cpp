#include "tools/velqfleet/fleet_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fleet {
namespace {

std::string Parse(std::vector<const char*> args, CommandLine& out) {
  args.insert(args.begin(), "velqfleet");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), out);
}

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
  for (const Accepted& c : cases) {
    CommandLine line;
    EXPECT_EQ(Parse(c.args, line), "") << c.name;
    EXPECT_EQ(line.source, c.source) << c.name;
    EXPECT_EQ(line.terminals, c.terminals) << c.name;
    EXPECT_EQ(line.file, c.file) << c.name;
    EXPECT_EQ(line.jobs, c.jobs) << c.name;
    EXPECT_EQ(line.json, c.json) << c.name;
    EXPECT_EQ(line.timeoutSeconds, c.timeout) << c.name;
    EXPECT_EQ(line.velqreg, c.velqreg) << c.name;
    EXPECT_FALSE(line.help) << c.name;
  }
  CommandLine line;
  EXPECT_EQ(Parse({"op", "*sto", "t"}, line), "");
  EXPECT_EQ(line.user, "op");
  EXPECT_EQ(line.mode, "*sto");
  EXPECT_EQ(Parse({"--help"}, line), "");
  EXPECT_TRUE(line.help);
}

TEST(FleetCommandLine, Refuses) {
  const std::string user51(51, 'u');
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{}, "USER and MODE are required"},
      {{"op"}, "USER and MODE are required"},
      {{"op", "*STO"}, "no terminals: give --all, --file FILE or TERMINAL names"},
      {{"op", "*XYZ", "t"}, "MODE must be *GEN or *STO, not '*XYZ'"},
      {{user51.c_str(), "*STO", "t"}, "USER is longer than 50 bytes"},
      {{"op", "*STO", "--all", "t"}, "give only one of --all, --file FILE and TERMINAL names"},
      {{"op", "*STO", "--all", "--file", "x"}, "give only one of --all, --file FILE and TERMINAL names"},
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
  for (const auto& [args, message] : cases) {
    CommandLine line;
    EXPECT_EQ(Parse(args, line), message);
  }
}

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

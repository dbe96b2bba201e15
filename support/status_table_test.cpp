/*
 * Checks the status table in three ways. The first is its shape: groups in origin order, singles
 * ascending and never listed twice, a range only at the end of its group, no overlapping ranges,
 * and plain-ASCII texts that are not empty and end in neither a full stop nor a blank. The second
 * is its lookups and exit-status folding, against worked cases. The third is its agreement with
 * the manual page: helper functions render the table as roff, and that text is compared byte for
 * byte with what lies between two marker comment lines of the page.
 */
#include "support/status_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/run_state.h"

namespace {

TEST(StatusTable, OrderedGroupsWithoutOverlaps) {
  size_t count = 0;
  const StatusEntry* entries = StatusEntries(&count);
  ASSERT_GT(count, 0u);
  std::set<int32_t> singles;
  for (size_t i = 0; i < count; ++i) {
    const StatusEntry& e = entries[i];
    SCOPED_TRACE(e.number);
    EXPECT_LE(e.number, e.last);
    EXPECT_NE(e.number, 0) << "0 is success, never a status";
    for (const char* text : {e.meaning, e.check}) {
      std::string s = text;
      ASSERT_FALSE(s.empty());
      // Sentence appends the full stop when rendering, so a text that already ends in one would
      // print two.
      EXPECT_NE(s.back(), '.');
      EXPECT_NE(s.back(), ' ');
      for (char c : s) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "plain ASCII only: " << s;
    }
    if (e.number == e.last) {
      EXPECT_TRUE(singles.insert(e.number).second) << "listed twice";
    }
    if (i == 0) continue;
    const StatusEntry& before = entries[i - 1];
    EXPECT_GE(static_cast<int>(e.origin), static_cast<int>(before.origin)) << "groups in origin order";
    if (e.origin != before.origin) continue;
    // Every same-origin predecessor must be a single number, which allows at most one range per
    // group, and only as its last entry.
    EXPECT_TRUE(before.last == before.number) << "a range closes its group";
    // Only singles are ordered; the range that closes a group may start below them, as 100 to 999
    // follows 530.
    if (e.last == e.number) {
      EXPECT_LT(before.number, e.number) << "ascending within a group";
    }
  }
  // Ranges never overlap one another.
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      const StatusEntry& a = entries[i];
      const StatusEntry& b = entries[j];
      // Singles are skipped here on purpose: a single may lie inside a range, as 1032 of the tool
      // lies in the server's 1000 to 1999.
      if (a.last == a.number || b.last == b.number) continue;
      EXPECT_TRUE(a.last < b.number || b.last < a.number) << a.number << " and " << b.number;
    }
  }
}

TEST(StatusTable, Lookups) {
  struct Case {
    int32_t number;
    bool exact;          // FindStatus finds it
    int32_t described;   // the number of the entry DescribeStatus gives; 0: none
    StatusOrigin origin;
  };
  // A described value of 0 means "no entry expected"; this works because 0 is never a number in
  // the table, and origin is then ignored.
  const Case cases[] = {
      {1045, true, 1045, StatusOrigin::kDatabaseServer},
      {1643, false, 1000, StatusOrigin::kDatabaseServer},
      {kStatusNoSettings, true, 3, StatusOrigin::kTool},
      {kStatusBadInput, true, 91, StatusOrigin::kTool},
      {1032, true, 1032, StatusOrigin::kTool},  // the tool's "no row", not the server's range
      {-1, true, -1, StatusOrigin::kDatabaseClient},
      {2014, false, 2000, StatusOrigin::kDatabaseClient},
      {10035, true, 10035, StatusOrigin::kSocket},
      {10058, true, 10058, StatusOrigin::kSocket},
      {10009, false, 10000, StatusOrigin::kSocket},
      {99, true, 99, StatusOrigin::kTerminalReply},
      {530, true, 530, StatusOrigin::kTerminalReply},
      {555, false, 100, StatusOrigin::kTerminalReply},
      {250, false, 100, StatusOrigin::kTerminalReply},
      {0, false, 0, StatusOrigin::kTool},
      {4, false, 0, StatusOrigin::kTool},
      {12000, false, 0, StatusOrigin::kTool},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(FindStatus(c.number) != nullptr, c.exact);
    const StatusEntry* found = DescribeStatus(c.number);
    if (c.described == 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->number, c.described);
    EXPECT_EQ(found->origin, c.origin);
  }
}

TEST(StatusTable, ExitStatusIsTheLowByteAndNeverZeroForAFailure) {
  const std::pair<int32_t, int> cases[] = {
      {0, 0},      {3, 3},       {91, 91},     {1032, 8},    {1045, 21},   {1143, 119},
      {1146, 122}, {1205, 181},  {1644, 108},  {2006, 214},  {2013, 221},  {1280, 255},
      {2048, 255}, {-1, 255},    {-256, 255},  {-2, 254},
  };
  for (const auto& [status, exit] : cases) EXPECT_EQ(ExitStatusOf(status), exit) << status;
}

// The statuses of velqreg(1) are this table, rendered as below between two
// comment lines of the page. When the table changes, the failure message
// shows the block to paste into docs/velqreg.1.

std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Escapes the two characters roff would treat specially in running text: a backslash becomes
    // \e and a hyphen \-.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Sentence(const char* text, bool capital) {
  std::string s = text;
  // Only the meaning is capitalised, because it starts a sentence; the check follows "Check:" and
  // keeps its case. Both get the final full stop that the table leaves out.
  if (capital && !s.empty() && std::islower(static_cast<unsigned char>(s[0])) != 0) {
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  }
  return s + ".";
}

std::string GroupHeading(StatusOrigin origin) {
  switch (origin) {
    case StatusOrigin::kDatabaseServer: return "The database server (exit status in parentheses)";
    case StatusOrigin::kDatabaseClient: return "The database client library (exit status in parentheses)";
    case StatusOrigin::kTool: return "velqreg itself (exit status in parentheses)";
    case StatusOrigin::kSocket: return "The terminal connection (in TrmDst)";
    case StatusOrigin::kTerminalReply: return "The terminal's replies (in TrmDst)";
  }
  return "";
}

std::string Label(const StatusEntry& e) {
  bool range = e.last != e.number;
  std::string label = range ? "any other " + std::to_string(e.number) + " to " + std::to_string(e.last)
                            : std::to_string(e.number);
  // Only these three groups end a run with an exit status; the other two go into TrmDst, as their
  // headings say. A range shows the rule, such as "any other 1000 to 1999 (its low 8 bits)"; a
  // single shows its value, such as "1045 (21)".
  bool exits = e.origin == StatusOrigin::kDatabaseServer || e.origin == StatusOrigin::kDatabaseClient ||
               e.origin == StatusOrigin::kTool;
  if (exits) label += range ? " (its low 8 bits)" : " (" + std::to_string(ExitStatusOf(e.number)) + ")";
  return label;
}

std::string ManualBlock() {
  size_t count = 0;
  const StatusEntry* entries = StatusEntries(&count);
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const StatusEntry& e = entries[i];
    // A heading opens whenever the origin differs from the previous entry, so each group gets one
    // heading only while the table keeps each origin's entries together.
    if (i == 0 || entries[i - 1].origin != e.origin) out += ".SS \"" + GroupHeading(e.origin) + "\"\n";
    out += ".TP\n.B \"" + Roff(Label(e)) + "\"\n" + Roff(Sentence(e.meaning, true)) + "\nCheck: " +
           Roff(Sentence(e.check, false)) + "\n";
  }
  return out;
}

TEST(StatusTable, ManualPageListsExactlyTheTable) {
  const std::string path = std::string(VELQ_SOURCE_DIR) + "/docs/velqreg.1";
  // Binary mode keeps the line ends as stored, so the comparison below sees exactly the page's
  // bytes.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  const std::string page = text.str();
  const std::string begin = ".\\\" Statuses: begin (generated from support/status_table.cpp)\n";
  const std::string end = ".\\\" Statuses: end\n";
  size_t from = page.find(begin);
  ASSERT_NE(from, std::string::npos) << "no line " << begin << "in " << path;
  // The block starts right after the begin line and runs up to the end line, which is searched for
  // only after it and is not part of the block.
  from += begin.size();
  size_t to = page.find(end, from);
  ASSERT_NE(to, std::string::npos) << "no line " << end << "in " << path;
  const std::string expected = ManualBlock();
  EXPECT_EQ(page.substr(from, to - from), expected)
      << "docs/velqreg.1 differs from the table; the block between the two lines should read:\n"
      << expected;
}

}  // namespace

// Whole settings transfers to the terminal simulator.
#include "terminal/registry_transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_state.h"
#include "support/string_list.h"
#include "terminal/command_script.h"
#include "terminal/qx_socket.h"
#include "tests/kit/run_db.h"
#include "tests/kit/run_state_test.h"
#include "tests/kit/velqterm_process.h"

namespace {

// One row of the three parallel lists that SendRegistry reads by a shared index: type, name and
// value.
struct Entry {
  std::string type, name, value;
};

class TransferTest : public RunStateTest {
 protected:
  // Appends each entry to TypeList, NameList and ValueList in turn, so index i in all three lists
  // belongs to the same entry, as SendRegistry expects.
  void Entries(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      ListAdd(&TypeList, e.type.c_str());
      ListAdd(&NameList, e.name.c_str());
      ListAdd(&ValueList, e.value.c_str());
    }
  }

  // Opens the run's connection to the simulator and runs the transfer;
  // gives what was printed.
  std::string Transfer(const VelqtermProcess& terminal, int timeout) {
    int32_t error = 0;
    TerminalConnection = SocketCreate(&error);
    EXPECT_NE(TerminalConnection, nullptr);
    SocketSetAddr(TerminalConnection, terminal.address().c_str());
    SocketSetPort(TerminalConnection, terminal.port());
    SocketSetTimeout(TerminalConnection, timeout);
    EXPECT_EQ(SocketOpen(TerminalConnection), 0);
    // SendRegistry prints only when the login fails, so the captured text stays empty for a
    // transfer whose login succeeded.
    testing::internal::CaptureStdout();
    SendRegistry();
    std::string out = testing::internal::GetCapturedStdout();
    SocketClose(TerminalConnection);
    return out;
  }
};

TEST_F(TransferTest, FullTransferSendsLoginAndOneCommandPerEntry) {
  VelqtermProcess terminal({}, "127.0.0.2");
  ASSERT_TRUE(terminal.ready());
  // The second value is empty, so the transfer sends "0" in its place.
  Entries({{"STRING", "StoNr1", "4711"}, {"STRING", "StoNr1", ""}, {"DWORD", "Limit", "12"}});
  EXPECT_EQ(Transfer(terminal, 2), "");
  ASSERT_EQ(terminal.WaitForExit(5), 0);

  // The length field counts the payload "DWORD Limit 12": 5 + 1 + 5 + 1 + 2 = 14. The first
  // payload works out the same way: 6 + 1 + 6 + 1 + 4 = 18.
  const std::string third = "UPDSYSDB a96d 14 DWORD Limit 12";
  EXPECT_EQ(terminal.ReceivedLines(),
            (std::vector<std::string>{"USER Supervisor", "PASS m3p8w2r6t1hjcv",
                                      "UPDSYSDB 360c 18 STRING StoNr1 4711",
                                      "UPDSYSDB 6294 15 STRING StoNr1 0", third}));
  EXPECT_EQ(terminal.AcceptedSettings(),
            (std::vector<std::string>{"STRING\tStoNr1\t4711", "STRING\tStoNr1\t0", "DWORD\tLimit\t12"}));
  // The substitution writes into the list's own storage, not into a copy made for the payload.
  EXPECT_STREQ(ValueList->items[1], "0") << "the empty value is set to 0 in the list itself";
  EXPECT_EQ(Log(),
            "-->Registry schreiben: \n"
            "   200 velqterm ready\n"
            "   331 password required\n"
            "   230 logged in\n"
            "an Terminal " + TerminalName + ": 200UPDSYSDB 360c 18 STRING StoNr1 4711\n"
            "   200 OK\n"
            "an Terminal " + TerminalName + ": 200UPDSYSDB 6294 15 STRING StoNr1 0\n"
            "   200 OK\n"
            "an Terminal " + TerminalName + ": 200" + third + "\n"
            "   200 OK\n");
  // Three login lines plus a reply/command pair for each of the three entries give 9. A
  // ScriptIndex of 9 shows that every line was run.
  EXPECT_EQ(ListCount(CommandScript), 9);
  EXPECT_EQ(ScriptIndex, 9);
  EXPECT_EQ(LastReply, "200 OK");
}

TEST_F(TransferTest, MisbehavingTerminals) {
  const std::string a = "UPDSYSDB 8d59 10 STRING A 1", b = "UPDSYSDB 8ce9 10 STRING B 2",
                    c = "UPDSYSDB 8c79 10 STRING C 3";
  const std::string longValue(85, 'v');   // payload 96: fits, but not the command entry
  const std::string hugeValue(100, 'w');  // payload over 99
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<Entry> entries;
    std::vector<std::string> received;
    std::string printed;
    int32_t rowStatus;  // -1: the row is not changed
    std::string logHas;
  };
  const std::vector<Entry> three = {{"STRING", "A", "1"}, {"STRING", "B", "2"}, {"STRING", "C", "3"}};
  // A failed login prints its message and puts its error number in the row. No entry commands
  // follow it.
  const Case cases[] = {
      {"password refused with 530", {"--reply", "2=530:login incorrect"}, three,
       {"USER Supervisor", "PASS m3p8w2r6t1hjcv"}, "Anmeldung an Term. fehlgeschlagen, Fehler 530", 530,
       "   530 login incorrect\n   unerwartete Antwort v. Terminal : 530\n"
       "Anmeldung an Term. fehlgeschlagen, Fehler 530\n"},
      {"greeting without a code", {"--greeting", "hello"}, three, {},
       "Anmeldung an Term. fehlgeschlagen, Fehler 99", 99,
       "   hello\n   unerwartete Antwort v. Terminal : 99\n"},
      // Every failure of the conversation reaches the row, not only
      // unexpected codes.
      {"no greeting", {"--no-greeting"}, three, {}, "Anmeldung an Term. fehlgeschlagen, Fehler 10035", 10035,
       "   Socket-Error Lesen : 10035\nAnmeldung an Term. fehlgeschlagen, Fehler 10035\n"},
      {"second command answered with 555", {"--reply", "4=555:nope"}, three,
       {"USER Supervisor", "PASS m3p8w2r6t1hjcv", a, b, c}, "", 555,
       "   555 nope\n   unerwartete Antwort v. Terminal : 555\nan Terminal @T: 200" + c +
           "\n   200 OK\n"},
      {"closes after the second command", {"--close-after", "4"}, three,
       {"USER Supervisor", "PASS m3p8w2r6t1hjcv", a, b}, "", 10058,
       "an Terminal @T: 200" + b + "\n   Socket-Error Lesen : 10035\nan Terminal @T: 200" + c +
           "\n   Socket-Error Lesen : 10058\n"},
      {"oversize entries are skipped", {}, {{"STRING", "A", "1"}, {"STRING", "Long", longValue},
       {"STRING", "Huge", hugeValue}, {"STRING", "C", "3"}},
       {"USER Supervisor", "PASS m3p8w2r6t1hjcv", a, c}, "", 91,
       "   Eintrag zu lang, nicht gesendet: Long\n   Eintrag zu lang, nicht gesendet: Huge\n"
       "an Terminal @T: 200" + c + "\n   200 OK\n"},
  };
  // All the cases share one test body, so each case calls SetUp and TearDown itself, and its
  // lists, log and row start over.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    // Taken before the transfer, so that a case marked -1 can compare the row with what it held
    // before.
    std::string rowBefore = RowStatus(TerminalName);
    VelqtermProcess terminal(k.options, "127.0.0.3");
    ASSERT_TRUE(terminal.ready());
    Entries(k.entries);
    // Uses a shorter time-out than the full transfer does, to keep the cases where the terminal
    // stays silent short.
    EXPECT_EQ(Transfer(terminal, 1), k.printed);
    // The simulator's exit status is not checked here, because several of the cases end the
    // conversation abnormally.
    terminal.WaitForExit(5);
    EXPECT_EQ(terminal.ReceivedLines(), k.received);
    EXPECT_EQ(RowStatus(TerminalName), k.rowStatus == -1 ? rowBefore : std::to_string(k.rowStatus));
    std::string logHas = k.logHas;  // @T stands for this case's terminal name
    for (size_t at; (at = logHas.find("@T")) != std::string::npos;) logHas.replace(at, 2, TerminalName);
    std::string log = Log();
    // The expected log is only a fragment, so this looks for a substring and prints the whole log
    // on failure.
    EXPECT_NE(log.find(logHas), std::string::npos) << log;
    TearDown();
  }
}

// The 120-character value makes the payload longer than 99, so the entry is refused. Only the two
// lines for A follow the three login lines, which gives 5. The script cursor ends on the same
// line, and the last reply is A's.
TEST_F(TransferTest, SkippedEntryKeepsTheScriptInStep) {
  VelqtermProcess terminal({});
  ASSERT_TRUE(terminal.ready());
  Entries({{"STRING", "Huge", std::string(120, 'x')}, {"STRING", "A", "1"}});
  Transfer(terminal, 1);
  EXPECT_EQ(ListCount(CommandScript), 5) << "nothing is appended for the skipped entry";
  EXPECT_EQ(ScriptIndex, 5);
  EXPECT_EQ(LastReply, "200 OK");
}

// The command entry (with its code in front) may hold 99 characters: those
// of 99 go out (a three-digit CRC leaves room for a longer payload), one of
// 100 is refused and recorded in the row.
TEST_F(TransferTest, CommandEntryOf99IsSentAnd100IsNot) {
  // E's payload is 9 + 70 = 79 and its head "200UPDSYSDB 8f2a 79 " is 20 characters, so the entry
  // is 99 and is sent. F's payload is 80, but its three-digit CRC shortens the head to 19, so the
  // entry is again 99 and is sent. G's payload has the same 80 characters, so its refusal means
  // the entry reached 100.
  VelqtermProcess terminal({}, "127.0.0.4");
  ASSERT_TRUE(terminal.ready());
  Entries({{"STRING", "E", std::string(70, 'v')},
           {"STRING", "F", std::string(71, 'v')},
           {"STRING", "G", std::string(71, 'v')}});
  EXPECT_EQ(Transfer(terminal, 1), "");
  terminal.WaitForExit(5);
  EXPECT_EQ(terminal.ReceivedLines(),
            (std::vector<std::string>{"USER Supervisor", "PASS m3p8w2r6t1hjcv",
                                      "UPDSYSDB 8f2a 79 STRING E " + std::string(70, 'v'),
                                      "UPDSYSDB a7a 80 STRING F " + std::string(71, 'v')}));
  // The refusal is logged right after F's reply and is not sent to the terminal at all.
  EXPECT_NE(Log().find("   200 OK\n   Eintrag zu lang, nicht gesendet: G\n"), std::string::npos) << Log();
  // The row holds the status that the refusal recorded.
  EXPECT_EQ(RowStatus(TerminalName), "91");
}

// With no entries, only the three login lines are in the script, and the last reply is the
// login's.
TEST_F(TransferTest, EmptyListSendsOnlyTheLogin) {
  VelqtermProcess terminal({});
  ASSERT_TRUE(terminal.ready());
  EXPECT_EQ(Transfer(terminal, 1), "");
  terminal.WaitForExit(5);
  EXPECT_EQ(terminal.ReceivedLines(), (std::vector<std::string>{"USER Supervisor", "PASS m3p8w2r6t1hjcv"}));
  EXPECT_EQ(ListCount(CommandScript), 3);
  EXPECT_EQ(LastReply, "230 logged in");
}

}  // namespace

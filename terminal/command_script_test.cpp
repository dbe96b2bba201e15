// The script engine against a terminal played by a loopback thread.
#include "terminal/command_script.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/run_log.h"
#include "support/run_state.h"
#include "support/string_list.h"
#include "terminal/qx_socket.h"
#include "tests/kit/loopback_peer.h"
#include "tests/kit/run_db.h"
#include "tests/kit/run_state_test.h"

namespace {

class ScriptEngineTest : public RunStateTest {
 protected:
  // Appends, so a second call extends the script that ScriptIndex is already walking; an entry of
  // just "200" expects a reply and sends nothing.
  void Script(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) ASSERT_EQ(ListAdd(&CommandScript, entry.c_str()), 1);
  }

  void Connect(int port, int timeout) {
    int32_t error = 0;
    TerminalConnection = SocketCreate(&error);
    ASSERT_NE(TerminalConnection, nullptr);
    SocketSetAddr(TerminalConnection, "127.0.0.1");
    SocketSetPort(TerminalConnection, port);
    SocketSetTimeout(TerminalConnection, timeout);
    ASSERT_EQ(SocketOpen(TerminalConnection), 0);
  }
};

// Gives exactly length bytes for any length of 6 or more: "200 ", then letters picked by position,
// then CR LF; Filled(190) stops the text at 188 characters before adding the line end.
std::string Filled(size_t length) {
  std::string text = "200 ";
  while (text.size() + 2 < length) text += static_cast<char>('a' + text.size() % 26);
  return text + "\r\n";
}

TEST_F(ScriptEngineTest, EachKindOfReplyIsLoggedComparedAndRecorded) {
  const std::string r190 = Filled(190), r191 = Filled(191), r300 = Filled(300);
  struct Case {
    const char* name;
    std::string reply;   // what the terminal sends, then it closes
    std::string logged;  // the record of the reply itself
    std::string lastReply;
    int32_t code;  // 0 for a match
  };
  // A readable leading code comes back as it is (5, 530), while no code, or 000, comes back as 99,
  // which keeps it apart from a match's 0. After a mismatch LastReply keeps at most three
  // characters. The log keeps only the first 190 bytes, so the 191-byte reply logs its CR while
  // LastReply drops it.
  const Case cases[] = {
      {"greeting with text", "200 terminal ready\r\n", "   200 terminal ready", "200 terminal ready", 0},
      {"one byte", "5", "   5", "5", 5},
      {"CR LF only", "\r\n", "   ", "", 99},
      {"NUL first", std::string("\0" "200 x\r\n", 8), "   ", " 99", 99},
      {"letters first", "hello there\r\n", "   hello there", "hel", 99},
      {"code 000", "000 zero\r\n", "   000 zero", "000", 99},
      {"other code", "530 refused\r\n", "   530 refused", "530", 530},
      {"190 bytes", r190, "   " + r190.substr(0, 188), r190.substr(0, 188), 0},
      {"191 bytes", r191, "   " + r191.substr(0, 190), r191.substr(0, 189), 0},
      {"300 bytes", r300, "   " + r300.substr(0, 190), r300.substr(0, 298), 0},
  };
  // SetUp and TearDown are run by hand for each case, and the LogPath file is removed after it, so
  // Log() holds only that case's lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::string rowBefore = RowStatus(TerminalName);
    {
      Listener listener;
      // The thread and the Listener end with the inner braces, so the peer is joined before any
      // check runs.
      std::jthread peer([&] {
        Fd client = listener.Accept();
        Say(client, c.reply);
      });
      Connect(listener.port(), 1);
      Script({"200"});
      EXPECT_EQ(RunScript(0), c.code);
    }
    EXPECT_EQ(LastReply, c.lastReply);
    EXPECT_EQ(ScriptIndex, 1);
    std::string expectedLog = c.logged + "\n";
    // A mismatch adds a log line with the code and writes the code as the row's status; a match
    // leaves the row as it was saved above.
    if (c.code != 0) {
      expectedLog += "   unerwartete Antwort v. Terminal : " + std::to_string(c.code) + "\n";
      EXPECT_EQ(RowStatus(TerminalName), std::to_string(c.code));
    } else {
      EXPECT_EQ(RowStatus(TerminalName), rowBefore);
    }
    EXPECT_EQ(Log(), expectedLog);
    TearDown();
    std::remove(LogPath.c_str());
  }
}

// No greeting ever comes; the 1 s read time-out stores nothing, so RunScript returns the 10035
// that SocketOpen stored for its pending connect.
TEST_F(ScriptEngineTest, NoGreetingFailsWithTheStoredConnectError) {
  Listener listener;
  Connect(listener.port(), 1);
  Fd client = listener.Accept();
  Script({"200", "331USER Supervisor"});
  EXPECT_EQ(RunScript(0), 10035);
  EXPECT_EQ(ScriptIndex, 0);
  EXPECT_EQ(Log(), "   Socket-Error Lesen : 10035\n");
}

TEST_F(ScriptEngineTest, CursorStaysInStepAcrossATimedOutRead) {
  // The first command's reply comes only after its read has timed out; the
  // engine then sends an empty line and takes the late reply for it.
  LinePeer peer("200 hi\r\n", [](const std::string& line, int, Fd& client) {
    if (line == "USER Supervisor") Say(client, "331 ok\r\n");
    if (line == "UPDSYSDB A") {
      // Holds the reply past the engine's 1 s read, so this first run ends in a time-out.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      Say(client, "200 late A\r\n");
    }
    if (line.empty()) Say(client, "200 empty\r\n");
    if (line == "UPDSYSDB B") Say(client, "200 B\r\n");
    return true;
  });
  Connect(peer.port(), 1);
  Script({"200", "331USER Supervisor"});
  EXPECT_EQ(RunScript(0), 0);
  EXPECT_EQ(ScriptIndex, 2);
  EXPECT_EQ(LastReply, "331 ok");

  Script({"200", "200UPDSYSDB A"});
  // With substitute 1, "200" answers entry 2 without a read, so UPDSYSDB A is the first line sent.
  EXPECT_EQ(RunScript(1), 10035);
  EXPECT_EQ(ScriptIndex, 3) << "the cursor stays on the unanswered command";
  EXPECT_EQ(LastReply, "2");

  // The first read ended about 1 s after A went out, and this pause brings that to about 2 s, so
  // the next 1 s read is still waiting when the late reply comes at 2.5 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Script({"200", "200UPDSYSDB B"});
  EXPECT_EQ(RunScript(1), 0);
  EXPECT_EQ(ScriptIndex, 6);
  EXPECT_EQ(LastReply, "200 empty");

  SocketClose(TerminalConnection);
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"USER Supervisor", "UPDSYSDB A", "", "UPDSYSDB B"}));
  EXPECT_EQ(Log(),
            "   200 hi\n"
            "   331 ok\n"
            "   Socket-Error Lesen : 10035\n"
            "   200 late A\n"
            "   200 empty\n");
}

TEST_F(ScriptEngineTest, EmptyLineAnsweredWithOtherCodeLeavesCommandUnsent) {
  LinePeer peer("", [](const std::string& line, int, Fd& client) {
    if (line.empty()) Say(client, "500 what\r\n");
    return true;
  });
  Connect(peer.port(), 1);
  Script({"200", "200UPDSYSDB A"});
  EXPECT_EQ(RunScript(1), 10035) << "UPDSYSDB A gets no reply";
  EXPECT_EQ(ScriptIndex, 1);
  Script({"200", "200UPDSYSDB B"});
  // The resumed run sends the empty line first; its 500 is a mismatch, so UPDSYSDB B is never sent
  // even though the cursor now points at it.
  EXPECT_EQ(RunScript(1), 500);
  EXPECT_EQ(ScriptIndex, 3) << "on the new command, which was not sent";
  EXPECT_EQ(LastReply, "500");
  EXPECT_EQ(RowStatus(TerminalName), "500");
  SocketClose(TerminalConnection);
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"UPDSYSDB A", ""}));
}

// The send meets a closed object, which SocketWrite refuses by storing 10022; with substitute 1 no
// read comes before that send.
TEST_F(ScriptEngineTest, WriteFailureIsPrintedAndKeepsTheCursor) {
  Listener listener;
  Connect(listener.port(), 1);
  Fd client = listener.Accept();
  Script({"200", "331USER Supervisor"});
  SocketClose(TerminalConnection);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunScript(1), 10022);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write Error: 10022\n");
  EXPECT_EQ(ScriptIndex, 1);
  EXPECT_EQ(Log(), "   Socket-Error Schreiben : 10022\n");
}

TEST_F(ScriptEngineTest, DebugEchoMasksLoginLines) {
  LinePeer peer("200 hi\r\n", [](const std::string& line, int number, Fd& client) {
    const char* replies[] = {"331 a\r\n", "230 b\r\n", "200 c\r\n", "200 d\r\n"};
    (void)line;
    // number counts the lines received from 1; the greeting is LinePeer's first argument.
    if (number <= 4) Say(client, replies[number - 1]);
    return true;
  });
  Connect(peer.port(), 1);
  Script({"200", "331USER Supervisor", "230PASS m3p8w2r6t1hjcv", "200UPDSYSDB 1 2 plain",
          "200UPDSYSDB 3 4 X USERNAME 1"});
  DebugMode = true;
  testing::internal::CaptureStdout();
  int32_t status = RunScript(0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  // The USER and PASS arguments, and everything after the first five characters of the USERNAME
  // line, become ten stars. Masked lines end in a bare newline, while the plain line and every
  // reply keep their CR LF.
  EXPECT_EQ(out,
            "Terminalantwort: 200 hi\r\n"
            "An Terminal gesendet: USER **********\n"
            "Terminalantwort: 331 a\r\n"
            "An Terminal gesendet: PASS **********\n"
            "Terminalantwort: 230 b\r\n"
            "An Terminal gesendet: UPDSYSDB 1 2 plain\r\n"
            "Terminalantwort: 200 c\r\n"
            "An Terminal gesendet: UPDSY**********\n"
            "Terminalantwort: 200 d\r\n");
  SocketClose(TerminalConnection);
  // Masking touches the echo only: the peer receives every line in full.
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"USER Supervisor", "PASS m3p8w2r6t1hjcv",
                                                    "UPDSYSDB 1 2 plain", "UPDSYSDB 3 4 X USERNAME 1"}));
}

}  // namespace

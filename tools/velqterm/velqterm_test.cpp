// The terminal simulator's own behaviour, driven over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/kit/loopback_peer.h"
#include "tests/kit/process.h"
#include "tests/kit/text.h"
#include "tests/kit/velqterm_process.h"

namespace {

// A plain client: connects, reads the greeting, then sends lines.
class Client {
 public:
  // Only IPv4 dotted text works as the address, since inet_pton parses it with AF_INET. A failed
  // connect is only recorded, so callers must check connected() before reading.
  explicit Client(const VelqtermProcess& terminal) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(terminal.port()));
    inet_pton(AF_INET, terminal.address().c_str(), &at.sin_addr);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  bool connected() const { return connected_; }
  // Everything that arrives within the given milliseconds after the last byte.
  std::string Read(int quietMs = 300) {
    std::string got;
    char chunk[512];
    for (;;) {
      pollfd entry{fd_.get(), POLLIN, 0};
      // poll gives 0 on timeout and -1 on error, and both end the read with what has arrived so
      // far. Each chunk restarts the wait, so a reply counts as complete once the peer stays quiet
      // for quietMs.
      if (::poll(&entry, 1, quietMs) != 1) return got;
      ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      // recv gives 0 on an orderly close and a negative value on error such as a reset. The
      // appended marker lets tests compare these outcomes as plain text.
      if (n <= 0) return got + (n == 0 ? "<closed>" : "<reset>");
      got.append(chunk, static_cast<size_t>(n));
    }
  }
  // Sending uses MSG_NOSIGNAL so that writing to a peer that has already closed does not raise
  // SIGPIPE in the test process. The reply is whatever Read collects afterwards.
  std::string Ask(const std::string& line) {
    std::string bytes = line + "\r\n";
    ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return Read();
  }

 private:
  Fd fd_;
  bool connected_ = false;
};

TEST(VelqtermTest, AnswersLoginAndChecksUpdates) {
  VelqtermProcess terminal({});
  ASSERT_TRUE(terminal.ready());
  Client client(terminal);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Read(), "200 velqterm ready\r\n");
  struct Step {
    std::string line, reply;
  };
  // Steps run in order on one connection, so login state carries over. UPDSYSDB is refused before
  // login, and a failed PASS needs a fresh USER. The CRC field is compared as exact text, so
  // "360C" or "0360c" fails. The length field counts the characters after it: "STRING StoNr1 4711"
  // is 6+1+6+1+4 = 18 characters, so 17 is rejected, and "STRING StoNr1 0" gives 15.
  const Step steps[] = {
      {"UPDSYSDB 360c 18 STRING StoNr1 4711", "530 not logged in\r\n"},
      {"USER Admin", "530 unknown user\r\n"},
      {"PASS m3p8w2r6t1hjcv", "530 login incorrect\r\n"},
      {"USER Supervisor", "331 password required\r\n"},
      {"PASS wrong", "530 login incorrect\r\n"},
      {"USER Supervisor", "331 password required\r\n"},
      {"PASS m3p8w2r6t1hjcv", "230 logged in\r\n"},
      {"UPDSYSDB 360c 18 STRING StoNr1 4711", "200 OK\r\n"},
      {"UPDSYSDB 360C 18 STRING StoNr1 4711", "501 CRC error\r\n"},
      {"UPDSYSDB 0360c 18 STRING StoNr1 4711", "501 CRC error\r\n"},
      {"UPDSYSDB 360c 17 STRING StoNr1 4711", "501 length error\r\n"},
      {"UPDSYSDB 6294 15 STRING StoNr1 0", "200 OK\r\n"},
      {"UPDSYSDB 360c", "501 syntax error\r\n"},
      {"", "200 empty line ignored\r\n"},
      {"HELLO", "500 unknown command\r\n"},
  };
  // Streaming the sent line names the failing step in the test output.
  for (const Step& s : steps) EXPECT_EQ(client.Ask(s.line), s.reply) << s.line;
  std::vector<std::string> lines;
  for (const Step& s : steps) lines.push_back(s.line);
  // Every line is logged in order, including the empty one and the rejected ones. Only the two
  // updates answered "200 OK" become settings, stored with tabs between their fields.
  EXPECT_EQ(terminal.ReceivedLines(), lines);
  EXPECT_EQ(terminal.AcceptedSettings(),
            (std::vector<std::string>{"STRING\tStoNr1\t4711", "STRING\tStoNr1\t0"}));
}

TEST(VelqtermTest, MisbehavesOnRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string greeting;
    std::string firstReply;  // to "USER Supervisor"
  };
  // The raw greeting is written as escape text and expected with an explicit length of 5, because
  // it holds a NUL that a plain literal would stop at. Key 0 addresses the greeting and key 1 the
  // first reply. A raw reply comes back without CRLF, and split replies still arrive whole because
  // Read waits for quiet.
  const Case cases[] = {
      {"no greeting", {"--no-greeting"}, "", "331 password required\r\n"},
      {"raw greeting", {"--raw-greeting", "\\x00ab\\r\\n"}, std::string("\0ab\r\n", 5), "331 password required\r\n"},
      {"reply with code", {"--reply", "1=599:odd reply"}, "200 velqterm ready\r\n", "599 odd reply\r\n"},
      {"raw reply", {"--raw-reply", "1=5"}, "200 velqterm ready\r\n", "5"},
      {"greeting replaced", {"--reply", "0=421"}, "421\r\n", "331 password required\r\n"},
      {"split replies", {"--split-replies", "100"}, "200 velqterm ready\r\n", "331 password required\r\n"},
      {"close after", {"--close-after", "1"}, "200 velqterm ready\r\n", "<closed>"},
      {"reset after", {"--reset-after", "1"}, "200 velqterm ready\r\n", "<reset>"},
  };
  for (const Case& c : cases) {
    // Each case starts its own process with only its own options.
    VelqtermProcess terminal(c.options);
    ASSERT_TRUE(terminal.ready()) << c.name;
    Client client(terminal);
    ASSERT_TRUE(client.connected()) << c.name;
    EXPECT_EQ(client.Read(), c.greeting) << c.name;
    EXPECT_EQ(client.Ask("USER Supervisor"), c.firstReply) << c.name;
  }
}

TEST(VelqtermTest, StopsByItselfAndServesTheGivenConnections) {
  // Two connections are allowed, but the one-second limit ends the run after just one, and the
  // expected exit status is 3.
  VelqtermProcess limited({"--time-limit", "1", "--connections", "2"});
  ASSERT_TRUE(limited.ready());
  {
    // The inner scope drops the client before the test waits for the process to exit.
    Client first(limited);
    EXPECT_EQ(first.Read(), "200 velqterm ready\r\n");
  }
  EXPECT_EQ(limited.WaitForExit(5), 3) << "the time limit came before the second connection";

  VelqtermProcess two({"--connections", "2"});
  ASSERT_TRUE(two.ready());
  for (int i = 0; i < 2; ++i) {
    Client client(two);
    EXPECT_EQ(client.Read(), "200 velqterm ready\r\n");
  }
  // Once both allowed connections have been served, the process exits on its own with status 0.
  EXPECT_EQ(two.WaitForExit(5), 0);
}

TEST(VelqtermTest, RefusesAPortInUse) {
  VelqtermProcess first({});
  ASSERT_TRUE(first.ready());
  ProcessOptions options;
  options.timeLimitSeconds = 10;
  // A second instance is pointed at the first one's port. Its own time limit and the ten-second
  // runner limit keep a hang from stalling the test.
  ProcessResult second = RunProcess({std::string(VELQ_BINARY_DIR) + "/velqterm", "--port",
                                     std::to_string(first.port()), "--time-limit", "5"},
                                    options);
  EXPECT_EQ(second.exitStatus, 2);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos)
      << second.err;
}

TEST(VelqtermTest, PrintsHelp) {
  ProcessOptions options;
  options.timeLimitSeconds = 10;
  ProcessResult help = RunProcess({std::string(VELQ_BINARY_DIR) + "/velqterm", "--help"}, options);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("--reply K=CODE[:TEXT]"), std::string::npos);
  ProcessResult version = RunProcess({std::string(VELQ_BINARY_DIR) + "/velqterm", "--version"}, options);
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, std::string("velqterm ") + VELQ_VERSION + "\n");
  // A usage error: one line on what is wrong, one pointing to --help.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus", "1"}, {"--port"}, {"--port", "70000"}, {"--address", "no-such-host.invalid"}};
  for (const auto& args : bad) {
    std::vector<std::string> argv = {std::string(VELQ_BINARY_DIR) + "/velqterm"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv, options);
    // Usage errors exit with 1 and write nothing to stdout, which keeps them apart from the status
    // 2 for a busy port.
    EXPECT_EQ(r.exitStatus, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(SplitLines(r.err).size(), 2u) << r.err;
    EXPECT_NE(r.err.find("Try 'velqterm --help'"), std::string::npos) << r.err;
  }
}

TEST(VelqtermTest, ListensOnAHostName) {
  // localhost is the one name the tests' resolver knows (127.0.0.1).
  VelqtermProcess terminal({}, "localhost");
  // The process output is attached so a failed start shows its messages.
  ASSERT_TRUE(terminal.ready()) << terminal.Output();
  EXPECT_NE(terminal.Output().find("listening on localhost:"), std::string::npos) << terminal.Output();
  ProcessOptions options;
  options.timeLimitSeconds = 10;
  // Connecting by the numeric address checks that the host name was resolved to 127.0.0.1.
  Fd client(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(terminal.port()));
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
}

}  // namespace

// The connection object against real loopback peers.
#include "terminal/qx_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/clock.h"
#include "terminal/socket_platform.h"
#include "tests/kit/loopback_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time in seconds on std::chrono's steady clock, which the clock readers the tests
// swap in do not affect.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends on the peer's raw descriptor with MSG_NOSIGNAL, so a reset connection cannot end the test
// with SIGPIPE; the whole text must go out in one call.
void SendText(const Fd& fd, const std::string& text) {
  ASSERT_EQ(::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Gathers at least count bytes unless 2 s pass without data, the stream ends or recv fails; it may
// return more than count, up to the rest of the last 256-byte chunk.
std::string ReceiveUpTo(const Fd& fd, size_t count) {
  std::string got;
  char chunk[256];
  while (got.size() < count) {
    pollfd entry{fd.get(), POLLIN, 0};
    if (::poll(&entry, 1, 2000) != 1) break;
    ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// Lets unique_ptr release objects through SocketFree, which closes an open connection first.
struct SocketDeleter {
  void operator()(QXSocket* sock) const { SocketFree(sock); }
};
using SocketPtr = std::unique_ptr<QXSocket, SocketDeleter>;

SocketPtr NewSocket() {
  int32_t error = -1;
  SocketPtr sock(SocketCreate(&error));
  EXPECT_NE(sock, nullptr);
  EXPECT_EQ(error, -1) << "the out-parameter is written only on failure";
  return sock;
}

// An object connected to a fresh loopback peer, with the peer's end.
struct Connected {
  Listener listener;
  SocketPtr sock = NewSocket();
  Fd peer;
  // SocketOpen can finish before Accept is called because the kernel completes the loopback
  // handshake into the listen backlog; the open's result is kept in opened for each test to
  // assert.
  explicit Connected(int timeout) {
    SocketSetAddr(sock.get(), "127.0.0.1");
    SocketSetPort(sock.get(), listener.port());
    SocketSetTimeout(sock.get(), timeout);
    opened = SocketOpen(sock.get());
    peer = listener.Accept();
  }
  int32_t opened = -1;
};

// User plus system CPU time of the whole process, set against wall time to tell a wait from a
// spin.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// SocketCreate starts the socket library on first use, so SocketLibraryStarted is 1 after any
// successful create.
TEST(QXSocketTest, NewObjectIsClosedAndZeroed) {
  SocketPtr sock = NewSocket();
  EXPECT_STREQ(sock->tag, "QXSocket");
  EXPECT_EQ(sock->handle, -1);
  EXPECT_EQ(SocketError(sock.get()), 0);
  EXPECT_EQ(sock->address, 0u);
  EXPECT_EQ(sock->port, 0);
  EXPECT_EQ(sock->timeout, 0);
  EXPECT_STREQ(sock->addressText, "");
  EXPECT_STREQ(sock->hostName, "");
  EXPECT_EQ(SocketLibraryStarted, 1);
}

// This record's tag differs only in its last letter. Every call must return its refusal value and
// leave all bytes unchanged, which memcmp against a copy checks. The non-zero lastError and port
// would show any write, and Error returns 10022 rather than the 4242.
TEST(QXSocketTest, RecordWithoutTagIsRefusedAndUntouched) {
  QXSocket fake{};
  std::memcpy(fake.tag, "QXSockeX", 9);
  fake.handle = -1;
  fake.lastError = 4242;
  fake.port = 77;
  char buffer[8];
  struct Case {
    const char* name;
    std::function<int(QXSocket*)> call;
    int expected;
  };
  const Case cases[] = {
      {"SetAddr", [](QXSocket* s) { return SocketSetAddr(s, "127.0.0.1"); }, 10022},
      {"Resolve", [](QXSocket* s) { return SocketResolve(s, "localhost"); }, 10022},
      {"SetPort", [](QXSocket* s) { return SocketSetPort(s, 5010); }, 10022},
      {"SetTimeout", [](QXSocket* s) { return SocketSetTimeout(s, 30); }, 10022},
      {"Open", [](QXSocket* s) { return SocketOpen(s); }, 10022},
      {"Close", [](QXSocket* s) { return SocketClose(s); }, 10022},
      {"Read", [&](QXSocket* s) { return SocketRead(s, buffer, 8, 3); }, -1},
      {"Write", [](QXSocket* s) { return SocketWrite(s, "x", 1, 1); }, -1},
      {"Error", [](QXSocket* s) { return SocketError(s); }, 10022},
      {"Free", [](QXSocket* s) { return SocketFree(s); }, 10022},
  };
  for (const Case& c : cases) {
    QXSocket before = fake;
    EXPECT_EQ(c.call(&fake), c.expected) << c.name;
    EXPECT_EQ(std::memcmp(&before, &fake, sizeof fake), 0) << c.name << " changed the record";
  }
  // A tag without its terminator is not the tag either.
  SocketPtr real = NewSocket();
  // tag[8] is the terminator, which Tagged compares along with the eight letters.
  real->tag[8] = '!';
  EXPECT_EQ(SocketSetPort(real.get(), 1), 10022);
  real->tag[8] = '\0';
  EXPECT_EQ(SocketSetPort(real.get(), 1), 0);
}

TEST(QXSocketTest, SetAddrAcceptsOnlyUsableDottedAddresses) {
  struct Case {
    const char* text;
    int32_t result;
  };
  const Case cases[] = {
      {"0.0.0.0", 10022},          {"255.255.255.255", 10022}, {"localhost", 10022},
      {"127.000.000.0001", 10022}, {"", 10022},                {"127.0.0.1", 0},
      {"127.000.000.001", 0},
  };
  for (const Case& c : cases) {
    SocketPtr sock = NewSocket();
    EXPECT_EQ(SocketSetAddr(sock.get(), c.text), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(sock->address, htonl(0x7F000001)) << c.text;
      EXPECT_STREQ(sock->addressText, c.text);
      EXPECT_EQ(SocketError(sock.get()), 0) << c.text;
    } else {
      // A refused text leaves address at 0 and stores 10022.
      EXPECT_EQ(sock->address, 0u) << c.text;
      EXPECT_EQ(SocketError(sock.get()), 10022) << c.text;
    }
  }
}

TEST(QXSocketTest, ResolveLooksUpNamesUpTo255Characters) {
  SocketPtr sock = NewSocket();
  ASSERT_EQ(SocketResolve(sock.get(), "localhost"), 0);
  EXPECT_EQ(sock->address, htonl(0x7F000001));
  EXPECT_STREQ(sock->hostName, "localhost");

  // One label of 255 letters cannot be put in a query, so the lookup fails
  // locally (no name server is asked) with a lookup error, not 10022.
  std::string name255(255, 'a');
  int32_t looked = SocketResolve(sock.get(), name255.c_str());
  EXPECT_GE(looked, 11001);
  EXPECT_LE(looked, 11004);
  EXPECT_EQ(SocketError(sock.get()), looked);
  EXPECT_EQ(sock->address, htonl(0x7F000001)) << "a failed lookup keeps the previous address";

  std::string name256(256, 'a');
  // At 256 characters the name does not fit hostName with its terminator, so it is refused with
  // 10022 before any lookup, and hostName keeps "localhost".
  EXPECT_EQ(SocketResolve(sock.get(), name256.c_str()), 10022);
  EXPECT_EQ(SocketError(sock.get()), 10022);
  EXPECT_STREQ(sock->hostName, "localhost");

  // The empty name names no host, at either layer.
  EXPECT_EQ(SocketResolve(sock.get(), ""), 11001);
  EXPECT_EQ(SocketError(sock.get()), 11001);
  EXPECT_EQ(sock->address, htonl(0x7F000001));
  uint32_t found = 0;
  // The platform lookup itself also answers 11001 for "" and leaves found untouched.
  EXPECT_EQ(PlatformLookupIPv4("", &found), 11001);
  EXPECT_EQ(found, 0u);
}

TEST(QXSocketTest, OpenWithoutAddressIs10049) {
  SocketPtr sock = NewSocket();
  SocketSetPort(sock.get(), 5010);
  // Without an address the socket is created and then closed again, so handle is back at -1.
  EXPECT_EQ(SocketOpen(sock.get()), 10049);
  EXPECT_EQ(sock->handle, -1);
  EXPECT_EQ(SocketError(sock.get()), 10049);
}

TEST(QXSocketTest, PendingConnectLeaves10035) {
  Connected c(2);
  ASSERT_EQ(c.opened, 0);
  EXPECT_NE(c.sock->handle, -1);
  // The loopback non-blocking connect reports that it is in progress, and the 10035 stored then
  // stays after the open succeeds.
  EXPECT_EQ(SocketError(c.sock.get()), 10035);
  ASSERT_GE(c.peer.get(), 0) << "the peer saw the connection";
}

TEST(QXSocketTest, RefusedConnectIsReportedAtOnce) {
  SocketPtr sock = NewSocket();
  SocketSetAddr(sock.get(), "127.0.0.1");
  SocketSetPort(sock.get(), ClosedPort());
  SocketSetTimeout(sock.get(), 30);
  auto start = Clock::now();
  // Finishing within 5 s shows that SocketOpen asks for the attempt's outcome as soon as the
  // socket is writable, instead of waiting out the 30 s.
  EXPECT_EQ(SocketOpen(sock.get()), 10061);
  EXPECT_LT(SecondsSince(start), 5.0) << "a refusal must not wait for the 30 s time-out";
  EXPECT_EQ(sock->handle, -1);
  EXPECT_EQ(SocketError(sock.get()), 10061);
}

// Trace: "20" is below the minimum of 3, so the read waits; after 200 ms "0 hello\r\n" arrives,
// the total of 11 reaches 3, and all 11 bytes are returned, not just 3.
TEST(QXSocketTest, ReadReturnsOnceTheMinimumHasArrived) {
  Connected c(2);
  ASSERT_EQ(c.opened, 0);
  std::jthread peer([&] {
    SendText(c.peer, "20");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SendText(c.peer, "0 hello\r\n");
  });
  char buffer[2000];
  int got = SocketRead(c.sock.get(), buffer, 2000, 3);
  peer.join();
  ASSERT_EQ(got, 11) << "two pieces are joined until the minimum is reached";
  EXPECT_EQ(std::string(buffer, 11), "200 hello\r\n");
}

TEST(QXSocketTest, ReadStopsAtSizeWhenMinimumIsLarger) {
  Connected c(2);
  ASSERT_EQ(c.opened, 0);
  SendText(c.peer, "abcdefgh");
  char buffer[8] = {};
  // The target is min(4, 10) = 4, and each receive asks for at most size - total bytes, so the
  // read stops at 4.
  EXPECT_EQ(SocketRead(c.sock.get(), buffer, 4, 10), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(std::string(buffer + 4, 4), std::string(4, '\0')) << "nothing is written past size";
}

TEST(QXSocketTest, ReadTimeOutsReturnZeroAndKeepTheConnection) {
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {{"nothing arrives", ""}, {"two bytes, then nothing", "20"}};
  for (const Case& k : cases) {
    Connected c(1);
    ASSERT_EQ(c.opened, 0) << k.name;
    // With "20", the 2 bytes come at once but stay below 3, and the next wait runs out at the
    // deadline, which returns 0 and drops them.
    if (!k.sent.empty()) SendText(c.peer, k.sent);
    char buffer[2000];
    EXPECT_EQ(SocketRead(c.sock.get(), buffer, 2000, 3), 0) << k.name;
    EXPECT_NE(c.sock->handle, -1) << k.name;
    EXPECT_EQ(SocketError(c.sock.get()), 10035) << k.name << ": a time-out stores nothing";
  }
}

// Clock readers for the tests of the read deadline.
std::atomic<int> ClockReadings{0};
// The first reading fixes the deadline at 30000; every later reading says 3600000, so the wait is
// cut to 0 ms and the check after the first receive is already past the deadline.
int64_t MonotonicJumpsAnHourAfterTheFirstReading() {
  return ClockReadings.fetch_add(1) == 0 ? 0 : int64_t{3600} * 1000;
}
// Counts calendar seconds down by an hour at each reading; a deadline kept on this clock would
// never be reached.
int64_t CalendarStepsBackAnHourAtEveryReading() {
  return int64_t{1700000000} - int64_t{3600} * ClockReadings.fetch_add(1);
}

struct ClockReadersReset {
  // Clears both readers when the test leaves, also when an ASSERT ends it early.
  ~ClockReadersReset() { SetClockReadersForTest(nullptr, nullptr); }
};

TEST(QXSocketTest, ReadDeadlineRunsOnTheMonotonicClock) {
  ClockReadersReset reset;
  {
    // The monotonic clock jumps past the deadline after the read has fixed
    // it: the read ends with what has arrived instead of waiting 30 s more.
    Connected c(30);
    ASSERT_EQ(c.opened, 0);
    SendText(c.peer, "20");
    ClockReadings = 0;
    SetClockReadersForTest(nullptr, MonotonicJumpsAnHourAfterTheFirstReading);
    char buffer[2000];
    auto start = Clock::now();
    int got = SocketRead(c.sock.get(), buffer, 2000, 3);
    SetClockReadersForTest(nullptr, nullptr);
    EXPECT_EQ(got, 2) << "the bytes so far, at the deadline";
    EXPECT_LT(SecondsSince(start), 15.0) << "the deadline did not follow the monotonic clock";
    EXPECT_GE(ClockReadings.load(), 2);
  }
  {
    // The calendar clock is set back an hour at every reading: the read
    // still ends after its one second.
    Connected c(1);
    ASSERT_EQ(c.opened, 0);
    ClockReadings = 0;
    SetClockReadersForTest(CalendarStepsBackAnHourAtEveryReading, nullptr);
    // Bounded even if the read waited on the calendar clock: the peer
    // resets the connection after 20 s, which fails the read.
    std::atomic<bool> readDone{false};
    // Checks every 50 ms for up to 400 passes, about 20 s, and aborts the peer only if the read is
    // still running by then.
    std::jthread guard([&] {
      for (int i = 0; i < 400 && !readDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!readDone) c.peer.Abort();
    });
    char buffer[2000];
    auto start = Clock::now();
    int got = SocketRead(c.sock.get(), buffer, 2000, 3);
    double took = SecondsSince(start);
    readDone = true;
    guard.join();
    EXPECT_EQ(got, 0) << "a time-out, not a reset";
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 15.0) << "the calendar clock stretched the wait";
  }
}

// After "5" the peer closes with Reset. Each later pass finds the socket readable, receives 0 and
// sleeps 50 ms, about 40 passes in the 2 s, until the deadline check returns the one byte.
TEST(QXSocketTest, ReadAfterPeerCloseWaitsForTheDeadlineWithoutSpinning) {
  Connected c(2);
  ASSERT_EQ(c.opened, 0);
  SendText(c.peer, "5");
  c.peer.Reset();
  char buffer[2000];
  auto start = Clock::now();
  double cpuBefore = CpuSeconds();
  int got = SocketRead(c.sock.get(), buffer, 2000, 3);
  double wall = SecondsSince(start);
  double cpu = CpuSeconds() - cpuBefore;
  EXPECT_EQ(got, 1) << "the bytes received so far, at the deadline";
  EXPECT_EQ(buffer[0], '5');
  EXPECT_GE(wall, 0.9) << "the close itself does not end the read";
  EXPECT_LT(cpu, wall / 2) << "the wait after the close must not spin the processor";
  // A close without a reset leaves the object open and stores nothing.
  EXPECT_NE(c.sock->handle, -1);
  EXPECT_EQ(SocketError(c.sock.get()), 10035);
}

TEST(QXSocketTest, ResetAfterPeerCloseFailsTheRead) {
  Connected c(2);
  ASSERT_EQ(c.opened, 0);
  // shutdown sends end of stream first; the Abort 300 ms later resets the connection, which one of
  // the paused passes meets as a failure well within the 2 s.
  std::jthread peer([&] {
    ::shutdown(c.peer.get(), SHUT_WR);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.peer.Abort();
  });
  char buffer[2000];
  EXPECT_EQ(SocketRead(c.sock.get(), buffer, 2000, 3), -1);
  peer.join();
  EXPECT_EQ(c.sock->handle, -1);
  int32_t error = SocketError(c.sock.get());
  // Whether the platform reports the reset or a broken pipe decides between 10054 and 10058.
  EXPECT_TRUE(error == 10054 || error == 10058) << error;
}

TEST(QXSocketTest, WriteReturnsAcceptedOrRequestedCount) {
  Connected c(2);
  ASSERT_EQ(c.opened, 0);
  // Wait 0 returns what the send accepted; wait 1 returns the requested 8 once the socket is
  // writable again.
  EXPECT_EQ(SocketWrite(c.sock.get(), "USER x\r\n", 8, 0), 8);
  EXPECT_EQ(SocketWrite(c.sock.get(), "PASS y\r\n", 8, 1), 8);
  EXPECT_EQ(ReceiveUpTo(c.peer, 16), "USER x\r\nPASS y\r\n");
}

TEST(QXSocketTest, WriteToAResetPeerFailsWithoutASignal) {
  Connected c(2);
  ASSERT_EQ(c.opened, 0);
  c.peer.Abort();
  // Gives the reset time to reach this side before the writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int result = 0;
  // Up to three tries, since a send can still be accepted before the reset is seen; the test
  // surviving the failing send shows that no SIGPIPE was raised.
  for (int i = 0; i < 3 && result != -1; ++i) result = SocketWrite(c.sock.get(), "x\r\n", 3, 1);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(c.sock->handle, -1);
  int32_t error = SocketError(c.sock.get());
  EXPECT_TRUE(error == 10054 || error == 10058) << error;
}

TEST(QXSocketTest, ClosedObjectRefusesReadAndWriteAndClosesTwice) {
  Connected c(1);
  ASSERT_EQ(c.opened, 0);
  EXPECT_EQ(SocketClose(c.sock.get()), 0);
  EXPECT_EQ(c.sock->handle, -1);
  // A second close on an object that is already closed returns 0 without touching lastError.
  EXPECT_EQ(SocketClose(c.sock.get()), 0);
  char buffer[8];
  EXPECT_EQ(SocketWrite(c.sock.get(), "x", 1, 1), -1);
  EXPECT_EQ(SocketError(c.sock.get()), 10022);
  // Cleared so that the 10022 checked next comes from the read, not from the write.
  c.sock->lastError = 0;
  EXPECT_EQ(SocketRead(c.sock.get(), buffer, 8, 3), -1);
  EXPECT_EQ(SocketError(c.sock.get()), 10022);
  EXPECT_EQ(ReceiveUpTo(c.peer, 1), "") << "the peer sees the close";
}

TEST(QXSocketTest, PlatformErrorsBecomeWinSockNumbers) {
  struct Case {
    PlatformErrorSource source;
    int code;
    int32_t winsock;
  };
  // EINPROGRESS maps to 10035, the number a pending connect stores; lookup failures without a
  // number of their own fold into 11003.
  const Case cases[] = {
      {PlatformErrorSource::kSystem, EINPROGRESS, 10035},
      {PlatformErrorSource::kSystem, EWOULDBLOCK, 10035},
      {PlatformErrorSource::kSystem, ECONNREFUSED, 10061},
      {PlatformErrorSource::kSystem, ETIMEDOUT, 10060},
      {PlatformErrorSource::kSystem, ECONNRESET, 10054},
      {PlatformErrorSource::kSystem, EHOSTUNREACH, 10065},
      {PlatformErrorSource::kSystem, ENETUNREACH, 10051},
      {PlatformErrorSource::kSystem, EPIPE, 10058},
      {PlatformErrorSource::kSystem, EINVAL, 10022},
      {PlatformErrorSource::kSystem, EADDRNOTAVAIL, 10049},
      {PlatformErrorSource::kSystem, ECONNABORTED, 10053},
      {PlatformErrorSource::kLookup, EAI_NONAME, 11001},
      {PlatformErrorSource::kLookup, EAI_AGAIN, 11002},
      {PlatformErrorSource::kLookup, EAI_FAIL, 11003},
      {PlatformErrorSource::kLookup, EAI_NODATA, 11004},
      {PlatformErrorSource::kLookup, EAI_FAMILY, 11003},
      {PlatformErrorSource::kLookup, EAI_MEMORY, 11003},
      {PlatformErrorSource::kLookup, EAI_SYSTEM, 11003},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlatformMapError(c.source, c.code), c.winsock) << c.code;
  }
}

}  // namespace

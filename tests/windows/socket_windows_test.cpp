// The terminal connection object on Windows sockets: real loopback
// connections to a listener of this process.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "terminal/qx_socket.h"
#include "terminal/socket_platform.h"
#include "tests/windows/wine.h"

namespace {

static_assert(sizeof(PlatformSocket) >= sizeof(SOCKET), "a SOCKET must fit the boundary's handle");
static_assert(static_cast<PlatformSocket>(INVALID_SOCKET) == kNoSocket, "INVALID_SOCKET is the boundary's no-socket");

// A listening socket on 127.0.0.1 and a free port (blocking calls, bounded
// by select).
class Listener {
 public:
  Listener() {
    int32_t error = 0;
    QXSocket* starter = SocketCreate(&error);  // starts the socket library
    SocketFree(starter);
    handle_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(handle_, 4);
    int size = sizeof at;
    ::getsockname(handle_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
  }
  ~Listener() {
    if (peer_ != INVALID_SOCKET) ::closesocket(peer_);
    ::closesocket(handle_);
  }
  int port() const { return port_; }
  // Accepts the next connection, waiting at most 2 s.
  bool Accept() {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(handle_, &ready);
    timeval wait{2, 0};
    if (::select(0, &ready, nullptr, nullptr, &wait) != 1) return false;
    peer_ = ::accept(handle_, nullptr, nullptr);
    return peer_ != INVALID_SOCKET;
  }
  void Send(const std::string& bytes) { ::send(peer_, bytes.data(), static_cast<int>(bytes.size()), 0); }
  // Closes the accepted side: gracefully, or with a reset (linger 0).
  void ClosePeer(bool reset) {
    if (reset) {
      linger hard{1, 0};
      ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    }
    ::closesocket(peer_);
    peer_ = INVALID_SOCKET;
  }

 private:
  SOCKET handle_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  int port_ = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An object on 127.0.0.1:port with the time-out given, opened.
QXSocket* Opened(int port, int timeout, int32_t* opened) {
  int32_t error = 0;
  QXSocket* sock = SocketCreate(&error);
  SocketSetAddr(sock, "127.0.0.1");
  SocketSetPort(sock, port);
  SocketSetTimeout(sock, timeout);
  *opened = SocketOpen(sock);
  return sock;
}

TEST(WindowsSocket, PendingConnectOpensAndLeaves10035) {
  Listener listener;
  int32_t opened = -1;
  QXSocket* sock = Opened(listener.port(), 5, &opened);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(SocketError(sock), 10035);
  EXPECT_NE(sock->handle, kNoSocket);
  EXPECT_TRUE(listener.Accept());
  SocketFree(sock);
}

TEST(WindowsSocket, RefusedConnectIsReportedAtOnceWith10061) {
  // A port that was just free: nothing listens on it any more.
  int port = 0;
  {
    Listener gone;
    port = gone.port();
  }
  auto start = std::chrono::steady_clock::now();
  int32_t opened = -1;
  QXSocket* sock = Opened(port, 30, &opened);
  EXPECT_EQ(opened, 10061);
  EXPECT_EQ(SocketError(sock), 10061);
  EXPECT_EQ(sock->handle, kNoSocket);
  EXPECT_LT(SecondsSince(start), 5.0) << "the refusal must not wait for the 30 s time-out";
  SocketFree(sock);
}

TEST(WindowsSocket, ReadsAndWritesOverLoopback) {
  Listener listener;
  int32_t opened = -1;
  QXSocket* sock = Opened(listener.port(), 2, &opened);
  ASSERT_EQ(opened, 0);
  ASSERT_TRUE(listener.Accept());
  listener.Send("200 ready\r\n");
  char buffer[2000];
  int got = SocketRead(sock, buffer, sizeof buffer, 3);
  ASSERT_EQ(got, 11);
  EXPECT_EQ(std::string(buffer, 11), "200 ready\r\n");
  EXPECT_EQ(SocketWrite(sock, "USER x\r\n", 8, 0), 8);
  EXPECT_EQ(SocketWrite(sock, "PASS y\r\n", 8, 1), 8);
  // Nothing more arrives: a time-out returns 0 and keeps the object open.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SocketRead(sock, buffer, sizeof buffer, 3), 0);
  EXPECT_GE(SecondsSince(start), 0.9);
  EXPECT_NE(sock->handle, kNoSocket);
  EXPECT_EQ(SocketError(sock), 10035);
  SocketFree(sock);
}

TEST(WindowsSocket, ResetAfterPeerClose) {
  Listener listener;
  int32_t opened = -1;
  QXSocket* sock = Opened(listener.port(), 2, &opened);
  ASSERT_EQ(opened, 0);
  ASSERT_TRUE(listener.Accept());
  listener.ClosePeer(true);
  char buffer[100];
  int got = SocketRead(sock, buffer, sizeof buffer, 3);
  if (RunningUnderWine()) {
    // Windows fails the receive after a reset with 10054 (WSAECONNRESET).
    // Wine's receive returns 0 (a closed peer) instead, so the read runs to
    // its deadline and reports nothing, with the object still open.
    EXPECT_EQ(got, 0);
    EXPECT_NE(sock->handle, kNoSocket);
  } else {
    EXPECT_EQ(got, -1);
    EXPECT_EQ(SocketError(sock), 10054);
    EXPECT_EQ(sock->handle, kNoSocket);
  }
  SocketFree(sock);
}

TEST(WindowsSocket, ErrorNumbersPassUnchanged) {
  struct Case {
    PlatformErrorSource source;
    int code;
  };
  const Case cases[] = {
      {PlatformErrorSource::kSystem, WSAEWOULDBLOCK}, {PlatformErrorSource::kSystem, WSAECONNREFUSED},
      {PlatformErrorSource::kSystem, WSAECONNRESET},  {PlatformErrorSource::kSystem, WSAETIMEDOUT},
      {PlatformErrorSource::kLookup, WSAHOST_NOT_FOUND}, {PlatformErrorSource::kLookup, WSANO_DATA},
  };
  for (const Case& c : cases) EXPECT_EQ(PlatformMapError(c.source, c.code), c.code) << c.code;
}

TEST(WindowsSocket, DottedAddressesAndLookups) {
  int32_t error = 0;
  QXSocket* sock = SocketCreate(&error);
  ASSERT_NE(sock, nullptr);
  for (const char* refused : {"0.0.0.0", "255.255.255.255", "terminal-7", "127.000.000.0001"}) {
    EXPECT_EQ(SocketSetAddr(sock, refused), 10022) << refused;
  }
  EXPECT_EQ(SocketSetAddr(sock, "127.0.1.9"), 0);
  EXPECT_EQ(sock->address, inet_addr("127.0.1.9"));
  // localhost is answered from the hosts file.
  EXPECT_EQ(SocketResolve(sock, "localhost"), 0);
  EXPECT_EQ(sock->address, htonl(INADDR_LOOPBACK));
  // gethostbyname("") would answer with this machine's own address: the
  // empty name is not found instead, and the peer stays as it was.
  EXPECT_EQ(SocketResolve(sock, ""), 11001);
  EXPECT_EQ(SocketError(sock), 11001);
  EXPECT_EQ(sock->address, htonl(INADDR_LOOPBACK));
  uint32_t found = 0;
  EXPECT_EQ(PlatformLookupIPv4("", &found), 11001);
  EXPECT_EQ(found, 0u);
  SocketFree(sock);
}

}  // namespace

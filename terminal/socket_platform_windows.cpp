// Windows sockets behind the terminal connection's platform boundary. The
// socket layer's own error numbers are WinSock numbers already, so every
// failure passes WSAGetLastError's number on unchanged.
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "support/platform.h"
#include "support/process.h"
#include "terminal/socket_platform.h"

namespace {

// The version the socket library is started with.
constexpr WORD kWinsockVersion = MAKEWORD(1, 1);

// A lookup answer without an IPv4 address (WSANO_DATA).
constexpr int32_t kNoIPv4Answer = 11004;

SOCKET ToSocket(PlatformSocket handle) { return static_cast<SOCKET>(handle); }

sockaddr_in ToSockaddr(const PlatformInetAddress& peer) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = peer.port;
  out.sin_addr.s_addr = peer.address;
  return out;
}

// How long one select lasts at most, so that a stop request ends a wait at
// once even though select cannot wait for it.
constexpr ULONGLONG kWaitSliceMs = 200;

// Waits at most milliseconds (0 or less only polls; counted on the
// monotonic tick count) until the
// socket is in one of the sets named by the flags, or a stop is requested
// (an interrupted call, 10004). 1 ready, 0 time-out, -1 failure.
int WaitFor(PlatformSocket handle, bool read, bool write, bool failure, int milliseconds) {
  const ULONGLONG total = milliseconds > 0 ? static_cast<ULONGLONG>(milliseconds) : 0u;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (StopRequest() != 0) {
      ::WSASetLastError(WSAEINTR);
      return -1;
    }
    ULONGLONG spent = GetTickCount64() - start;
    ULONGLONG left = spent < total ? total - spent : 0;
    ULONGLONG slice = left < kWaitSliceMs ? left : kWaitSliceMs;
    fd_set readSet;
    fd_set writeSet;
    fd_set failSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&failSet);
    if (read) FD_SET(ToSocket(handle), &readSet);
    if (write) FD_SET(ToSocket(handle), &writeSet);
    if (failure) FD_SET(ToSocket(handle), &failSet);
    timeval wait{};
    wait.tv_sec = static_cast<long>(slice / 1000u);
    wait.tv_usec = static_cast<long>((slice % 1000u) * 1000u);
    int ready = ::select(0, read ? &readSet : nullptr, write ? &writeSet : nullptr, failure ? &failSet : nullptr,
                         &wait);
    if (ready == SOCKET_ERROR) return -1;
    if (StopRequest() != 0) {
      ::WSASetLastError(WSAEINTR);
      return -1;
    }
    if (ready > 0) return 1;
    if (slice >= left) return 0;
  }
}

}  // namespace

int32_t PlatformMapError(PlatformErrorSource source, int code) {
  (void)source;
  return code;
}

int32_t PlatformLastError() { return ::WSAGetLastError(); }

int32_t PlatformStartup() {
  WSADATA data{};
  // WSAStartup reports its failure as its result; WSAGetLastError is not
  // usable before the library has started.
  return ::WSAStartup(kWinsockVersion, &data);
}

PlatformSocket PlatformSocketTcp() {
  SOCKET handle = ::socket(AF_INET, SOCK_STREAM, 0);
  return handle == INVALID_SOCKET ? kNoSocket : static_cast<PlatformSocket>(handle);
}

int PlatformSetNonBlocking(PlatformSocket handle) {
  u_long on = 1;
  return ::ioctlsocket(ToSocket(handle), FIONBIO, &on) == SOCKET_ERROR ? -1 : 0;
}

int PlatformConnect(PlatformSocket handle, const PlatformInetAddress& peer) {
  sockaddr_in target = ToSockaddr(peer);
  int result = ::connect(ToSocket(handle), reinterpret_cast<const sockaddr*>(&target), sizeof target);
  return result == SOCKET_ERROR ? -1 : 0;
}

int32_t PlatformConnectOutcome(PlatformSocket handle) {
  int pending = 0;
  int size = sizeof pending;
  if (::getsockopt(ToSocket(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) ==
      SOCKET_ERROR) {
    return PlatformLastError();
  }
  return pending;
}

int PlatformWaitWritable(PlatformSocket handle, int milliseconds) {
  // A refused or failed connection attempt never makes the socket writable
  // here: it shows only in the exception set. Waiting on both sets lets the
  // caller read the attempt's outcome at once instead of at the time-out.
  return WaitFor(handle, false, true, true, milliseconds);
}

int PlatformWaitReadable(PlatformSocket handle, int milliseconds) {
  return WaitFor(handle, true, false, false, milliseconds);
}

int PlatformReceive(PlatformSocket handle, char* buffer, int length) {
  // The source address is not used; a reset after the peer's close fails
  // the receive with 10054 by itself here.
  sockaddr_in from{};
  int fromSize = sizeof from;
  int got = ::recvfrom(ToSocket(handle), buffer, length > 0 ? length : 0, 0, reinterpret_cast<sockaddr*>(&from),
                       &fromSize);
  return got == SOCKET_ERROR ? -1 : got;
}

int PlatformSend(PlatformSocket handle, const char* data, int length, const PlatformInetAddress& peer) {
  // On the connected stream socket the destination is the connected peer; a
  // send to a vanished peer is an error number here, never a signal.
  sockaddr_in target = ToSockaddr(peer);
  int sent = ::sendto(ToSocket(handle), data, length > 0 ? length : 0, 0, reinterpret_cast<const sockaddr*>(&target),
                      sizeof target);
  return sent == SOCKET_ERROR ? -1 : sent;
}

int PlatformClose(PlatformSocket handle) { return ::closesocket(ToSocket(handle)) == SOCKET_ERROR ? -1 : 0; }

uint32_t PlatformParseDotted(const char* text) { return ::inet_addr(text); }

int32_t PlatformLookupIPv4(const char* name, uint32_t* address) {
  // gethostbyname("") answers with this machine's own addresses; an empty
  // name names no host.
  if (name[0] == '\0') return WSAHOST_NOT_FOUND;
  const hostent* answer = ::gethostbyname(name);
  if (answer == nullptr) return PlatformLastError();
  if (answer->h_addrtype != AF_INET || answer->h_length != static_cast<short>(sizeof *address) ||
      answer->h_addr_list == nullptr || answer->h_addr_list[0] == nullptr) {
    return kNoIPv4Answer;
  }
  std::memcpy(address, answer->h_addr_list[0], sizeof *address);
  return 0;
}

void PlatformSleepMilliseconds(int milliseconds) { ::Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }

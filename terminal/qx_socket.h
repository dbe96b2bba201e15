// The terminal connection object: a tagged record around one non-blocking
// TCP socket. Every failure is reported as a WinSock error number, on every
// platform.
#pragma once

#include <cstdint>

#include "terminal/socket_platform.h"

// Error numbers the object produces itself.
inline constexpr int32_t kWsaEInval = 10022;
inline constexpr int32_t kWsaEWouldBlock = 10035;
inline constexpr int32_t kWsaEAddrNotAvail = 10049;
inline constexpr int32_t kWsaEConnAborted = 10053;
inline constexpr int32_t kWsaHostNotFound = 11001;

struct QXSocket {
  char tag[9];           // "QXSocket" and its terminator; checked by every operation
  PlatformSocket handle; // the TCP socket while open; -1 (kNoSocket) means none
  int32_t lastError;     // error number stored by the latest operation that stored one
  uint32_t address;      // peer IPv4 address in network byte order; 0 means none
  char addressText[16];  // the dotted address given to SocketSetAddr
  char hostName[256];    // the host name given to SocketResolve
  uint16_t port;         // peer TCP port in host byte order
  int32_t timeout;       // seconds for connecting, reading and waiting after a send
};

// 1 after the socket library was started once; never reset.
extern int SocketLibraryStarted;

// The run's one terminal connection, or null until SocketCreate succeeded.
// Run control sets and releases it; the script engine reads and writes
// through it.
extern QXSocket* TerminalConnection;

// Every operation first checks the tag: an object without it (or none at
// all) is refused with 10022 (-1 for SocketRead and SocketWrite) and left
// untouched. "Stores" below means the number is kept in lastError, where
// SocketError finds it.

// Returns a new closed object (no address, port 0, timeout 0), starting the
// socket library on the first call of the process; or null with the
// library's error number in *error.
QXSocket* SocketCreate(int32_t* error);
// Closes the object if it is open and releases it. Returns 0.
int32_t SocketFree(QXSocket* sock);
// Takes a dotted IPv4 address of at most 15 characters as the peer. Returns
// 0, or stores and returns 10022 for anything else (also 0.0.0.0 and
// 255.255.255.255).
int32_t SocketSetAddr(QXSocket* sock, const char* text);
// Looks name (under 256 characters) up and takes its first IPv4 address as
// the peer. Returns 0, or stores and returns the lookup's number (11001 to
// 11004) or 10022 for a name that is too long. An empty name names no host:
// it is not found (11001) without any lookup, on every platform (a Windows
// lookup of "" would answer with this machine's own address).
int32_t SocketResolve(QXSocket* sock, const char* name);
// Takes the low 16 bits of port as the peer's port. Returns 0.
int32_t SocketSetPort(QXSocket* sock, int port);
// Sets the seconds that connecting, every read and the wait after a send
// may take. Returns 0.
int32_t SocketSetTimeout(QXSocket* sock, int seconds);
// Opens a non-blocking TCP connection to the peer and waits at most the
// timeout for it. Returns 0 when it is open; otherwise the object is closed
// again and the failure's number is stored and returned: 10049 without a
// peer address, 10053 when the time-out ran out, the socket layer's number
// when the attempt failed (10061 refused, ...). A pending attempt stores
// 10035 on the way, which stays stored while the connection works.
int32_t SocketOpen(QXSocket* sock);
// Closes the connection if one is open. Returns 0, or the stored number of
// a failed close (the object is closed all the same).
int32_t SocketClose(QXSocket* sock);
// Receives into buffer (not terminated) until at least minimum bytes (or
// size, if smaller) have arrived or the timeout has run out, counted once
// from the call. Returns the bytes received, which may be fewer than
// minimum when the time ran out after some had arrived; 0 when none arrived
// in time (nothing stored, the object stays open); -1 on a failure, which
// is stored and closes the object (10022 when it was closed already). A
// peer that has closed its side without a reset yields 0 at the deadline.
int SocketRead(QXSocket* sock, char* buffer, int size, int minimum);
// Sends length bytes in one call. -1 on a failure, which is stored and
// closes the object (10022 when it was closed already). Otherwise: with
// wait 0 the count the send accepted; with wait non-zero, length once the
// socket is writable again, or 0 (and the object closed, 10053 stored) when
// it does not become writable within the timeout.
int SocketWrite(QXSocket* sock, const char* data, int length, int wait);
// The number stored by the latest operation that stored one (0 if none).
int32_t SocketError(QXSocket* sock);

#include "tests/kit/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// A stream socket bound to 127.0.0.1 and a port the system picks, with that
// port; 0 when binding fails.
int BindLoopback(const Fd& fd) {
  // Port 0 in the zeroed address lets the system choose a free port; getsockname then reads back
  // the port that was actually bound.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    return 0;
  }
  return ntohs(at.sin_port);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Closes any descriptor already held before taking over the other one, and leaves other at -1 so
  // that its destructor closes nothing.
  Reset();
  fd_ = other.fd_;
  other.fd_ = -1;
  return *this;
}

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Fd::Abort() {
  // Linger on with a zero timeout makes close drop unsent data and reset the connection.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  Reset();
}

Listener::Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  port_ = BindLoopback(fd_);
  ::listen(fd_.get(), 4);
}

Fd Listener::Accept() {
  pollfd entry{fd_.get(), POLLIN, 0};
  if (::poll(&entry, 1, 2000) != 1) return Fd();
  return Fd(::accept(fd_.get(), nullptr, nullptr));
}

std::vector<std::string> LinePeer::Lines() {
  if (thread_.joinable()) thread_.join();
  return lines_;
}

void LinePeer::Serve(const std::string& greeting, const Respond& respond) {
  Fd client = listener_.Accept();
  if (client.get() < 0) return;
  if (!greeting.empty()) Say(client, greeting);
  std::string pending;
  // The 10 s limit counts from the accept; polling in 100 ms steps lets the loop see the deadline
  // even while nothing arrives.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char chunk[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd entry{client.get(), POLLIN, 0};
    if (::poll(&entry, 1, 100) != 1) continue;
    ssize_t got = ::recv(client.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return;
    pending.append(chunk, static_cast<size_t>(got));
    size_t end;
    // One recv may carry part of a line or several lines, and pending keeps the rest until its CR
    // LF arrives; the number passed to respond starts at 1 for the first complete line.
    while ((end = pending.find("\r\n")) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      lines_.push_back(line);
      if (!respond(line, static_cast<int>(lines_.size()), client)) return;
    }
  }
}

void Say(Fd& client, const std::string& text) {
  ::send(client.get(), text.data(), text.size(), MSG_NOSIGNAL);
}

int ClosedPort() {
  // The probe socket is bound but never listens, and it is closed on return, so nothing listens on
  // the port it got.
  Fd probe(::socket(AF_INET, SOCK_STREAM, 0));
  return BindLoopback(probe);
}

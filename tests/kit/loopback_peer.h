// The peer side of a terminal connection in tests: an owned descriptor, a
// listener on 127.0.0.1, a terminal played by a thread, and a port that
// nothing listens on.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

// An owned socket descriptor, closed when the object goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  void Reset();
  // Closes with SO_LINGER 0, which sends a reset.
  void Abort();

 private:
  int fd_;
};

// A listening socket on 127.0.0.1 and a free port.
class Listener {
 public:
  Listener();
  int port() const { return port_; }
  // The next connection, waiting at most 2 s.
  Fd Accept();

 private:
  Fd fd_;
  int port_ = 0;
};

// A terminal played by a thread: it accepts one connection, sends the
// greeting bytes, then hands every received line (without CR LF) to
// respond, which may answer, pause or close. It stops when the client
// closes, when respond returns false, or after 10 s.
class LinePeer {
 public:
  using Respond = std::function<bool(const std::string& line, int number, Fd& client)>;
  LinePeer(std::string greeting, Respond respond)
      : thread_([this, greeting = std::move(greeting), respond = std::move(respond)] {
          Serve(greeting, respond);
        }) {}
  int port() const { return listener_.port(); }
  // Waits for the peer to finish and gives the lines it received.
  std::vector<std::string> Lines();

 private:
  void Serve(const std::string& greeting, const Respond& respond);

  Listener listener_;
  std::vector<std::string> lines_;
  std::jthread thread_;  // last: starts once the members above exist
};

// Sends text to the client (no SIGPIPE when it has gone).
void Say(Fd& client, const std::string& text);

// A TCP port on 127.0.0.1 that nothing listens on (0 when none could be
// found).
int ClosedPort();

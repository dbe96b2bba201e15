// A tiny program that the process layer's tests start in its place of a
// real one. Its first argument says what it does:
//   exit CODE OUT ERR [REPEAT]  writes OUT (REPEAT times) and ERR, exits CODE
//   args ARG...                 writes each argument and "|", exits 0
//   wait-stop GRACE             catches stop requests (GRACE seconds), says
//                               "ready", waits for one, says "stop N", exits
//                               128 + N
//   ignore-stop GRACE           catches stop requests, says "ready", says
//                               "noted N" for one and goes on waiting (until
//                               the grace or a second request ends it)
//   grandchild TICKS            starts "tick TICKS" in its own group, says
//                               "ready", waits
//   tick TICKS                  appends a line to the file TICKS every 20 ms
// Every mode ends by itself within 30 s.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/process.h"

namespace {

constexpr double kLifeSeconds = 30;

void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Waits until a stop request came (true) or the seconds have passed.
bool WaitForStop(double seconds) {
  const double until = MonotonicSeconds() + seconds;
  while (StopRequest() == 0) {
    double left = until - MonotonicSeconds();
    if (left <= 0) return false;
    WaitForChildren({}, left);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "exit" && argc >= 5) {
    int repeat = argc >= 6 ? std::atoi(argv[5]) : 1;
    for (int i = 0; i < repeat; ++i) std::fputs(argv[3], stdout);
    std::fputs(argv[4], stderr);
    std::fflush(stdout);
    return std::atoi(argv[2]);
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) Say(std::string(argv[i]) + "|");
    return 0;
  }
  if ((mode == "wait-stop" || mode == "ignore-stop") && argc == 3) {
    CatchStopRequests(std::atoi(argv[2]));
    Say("ready\n");
    bool stopped = WaitForStop(kLifeSeconds);
    if (mode == "wait-stop" && stopped) {
      Say("stop " + std::to_string(StopRequest()) + "\n");
      return 128 + StopRequest();
    }
    // Ignored: the request only counts for the grace.
    if (stopped) Say("noted " + std::to_string(StopRequest()) + "\n");
    const double until = MonotonicSeconds() + kLifeSeconds;
    while (MonotonicSeconds() < until) WaitForChildren({}, until - MonotonicSeconds());
    return 98;
  }
  if (mode == "grandchild" && argc == 3) {
    ChildProcess tick;
    ChildOptions sameGroup;
    sameGroup.ownGroup = false;
    std::string why = tick.Start(ProgramInFolder(OwnProgramFolder(), "process_standin"), {"tick", argv[2]}, sameGroup);
    if (!why.empty()) {
      std::fputs(why.c_str(), stderr);
      return 3;
    }
    Say("ready\n");
    const double until = MonotonicSeconds() + kLifeSeconds;
    while (MonotonicSeconds() < until) WaitForChildren({}, until - MonotonicSeconds());
    return 97;
  }
  if (mode == "tick" && argc == 3) {
    const double until = MonotonicSeconds() + kLifeSeconds;
    while (MonotonicSeconds() < until) {
      std::FILE* file = std::fopen(argv[2], "a");
      if (file != nullptr) {
        std::fputs("t\n", file);
        std::fclose(file);
      }
      WaitForChildren({}, 0.02);
    }
    return 0;
  }
  return 2;
}

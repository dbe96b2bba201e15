/*
 * Runs velqterm as a child and tracks its life through pid_. The constructor starts it with its
 * files in a private temp folder and polls the ready file for the port it listens on; WaitForExit
 * polls for a normal exit and Stop kills and reaps it. pid_ becomes -1 once the child is reaped or
 * failed to start, so later WaitForExit and Stop calls return at once.
 */
#include "tests/kit/velqterm_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/kit/process.h"

namespace {

using Clock = std::chrono::steady_clock;

bool HasOption(const std::vector<std::string>& options, const std::string& name) {
  for (const std::string& option : options) {
    if (option == name) return true;
  }
  return false;
}

}  // namespace

VelqtermProcess::VelqtermProcess(const std::vector<std::string>& options, const std::string& address,
                                 int port)
    : address_(address), receivedPath_(dir_.File("received.txt")), acceptedPath_(dir_.File("accepted.txt")) {
  std::string readyPath = dir_.File("ready.txt");
  std::vector<std::string> args = {std::string(VELQ_BINARY_DIR) + "/velqterm",
                                   "--address", address,
                                   "--port", std::to_string(port),
                                   "--ready-file", readyPath,
                                   "--received", receivedPath_,
                                   "--accepted", acceptedPath_};
  // Only the exact option text "--time-limit" counts as naming one.
  if (!HasOption(options, "--time-limit")) {
    args.push_back("--time-limit");
    args.push_back("30");
  }
  args.insert(args.end(), options.begin(), options.end());
  // Its messages go to a file beside the others, out of the test's output.
  pid_ = StartProcess(args, dir_.File("velqterm.out"));
  if (pid_ < 0) return;
  // After 10 s without a ready file the child keeps running with port_ 0, so ready() is false and
  // the destructor's Stop kills it.
  auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    std::string text = ReadFileBytes(readyPath);
    if (!text.empty()) {
      // The ready file holds the port, so a port of 0 resolves to the one velqterm chose.
      port_ = std::atoi(text.c_str());
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child that ends before it is ready leaves port_ at 0; its status is kept for
      // WaitForExit.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

VelqtermProcess::~VelqtermProcess() { Stop(); }

std::vector<std::string> VelqtermProcess::ReceivedLines() const { return ReadFileLines(receivedPath_); }

std::vector<std::string> VelqtermProcess::AcceptedSettings() const {
  return ReadFileLines(acceptedPath_);
}

int VelqtermProcess::WaitForExit(double seconds) {
  if (pid_ < 0) return exitStatus_;
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  // The do-while checks at least once, so WaitForExit(0) still reaps a child that has already
  // ended.
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return exitStatus_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < until);
  // -1 here means still running; pid_ stays set so a later wait or Stop can reap it.
  return -1;
}

void VelqtermProcess::Stop() {
  if (pid_ < 0) return;
  // SIGKILL cannot be caught, so the blocking waitpid that follows returns and leaves no zombie.
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

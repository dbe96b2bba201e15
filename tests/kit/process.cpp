/*
 * Runs tool processes for tests. Launch builds the argument and environment arrays before fork, so
 * the child only makes system calls: it enters the hosts-only resolver, changes folder and then
 * calls execve. RunProcess connects the child's standard input, output and error to pipes, writes
 * the input, and gathers both outputs with poll until they close or the time limit passes, then
 * reaps the child. StartProcess sends both outputs to a file and returns the pid for the caller to
 * wait on. The other helpers adapt the command, text, arguments and paths for tools built as
 * Windows programs run under Wine.
 */
#include "tests/kit/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/kit/hosts_only.h"

extern char** environ;

namespace {

// Seconds on the monotonic clock, so elapsed times do not change when the wall clock is set.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// What a child is started with, made before fork: the child then only
// makes system calls.
class Launch {
 public:
  Launch(const std::vector<std::string>& argv,
         const std::vector<std::pair<std::string, std::string>>& env)
      : args_(argv) {
    // Starts from this process's own environment; each given pair replaces every entry with the
    // same name or is appended, e.g. env {"A","2"} with environ ["A=1","B=3"] gives ["A=2","B=3"].
    for (char** entry = environ; *entry != nullptr; ++entry) env_.emplace_back(*entry);
    for (const auto& [name, value] : env) {
      std::string prefix = name + "=";
      bool replaced = false;
      for (std::string& entry : env_) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
          entry = prefix + value;
          replaced = true;
        }
      }
      if (!replaced) env_.push_back(prefix + value);
    }
    // The char* arrays point into args_ and env_, which are not changed after this, so the
    // pointers stay valid up to execve.
    for (std::string& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    for (std::string& entry : env_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }

  // In the child: the resolver, the working folder, then the program.
  [[noreturn]] void Exec(const char* workingDir) const {
    if (!EnterHostsOnlyResolver()) {
      static const char kMessage[] =
          "cannot bind the hosts-only resolver over /etc/hosts and /etc/nsswitch.conf "
          "(needs root)\n";
      // Only write is used here because this code runs between fork and exec.
      ssize_t ignored = ::write(2, kMessage, sizeof kMessage - 1);
      (void)ignored;
      // A separate exit status lets the parent tell a resolver failure apart from a failed chdir
      // (126) or execve (127).
      _exit(kNoResolverExit);
    }
    // A null or empty folder keeps the working folder the child inherited.
    if (workingDir != nullptr && *workingDir != '\0' && ::chdir(workingDir) != 0) _exit(126);
    ::execve(argv_[0], argv_.data(), envp_.data());
    _exit(127);
  }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  // With no program, the default ProcessResult comes back and nothing is started.
  if (argv.empty()) return result;
  PrepareHostsOnlyResolver();
  // Built before fork, because allocating memory in the child could block on a lock held by
  // another thread of the parent.
  const Launch launch(argv, options.env);
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) return result;
  double start = Now();
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
    return result;
  }
  if (pid == 0) {
    // In the child the pipe ends become descriptors 0, 1 and 2 and the originals are closed, so
    // only the parent holds the other ends.
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
    launch.Exec(options.workingDir.c_str());
  }
  // The parent closes its copies of the child's ends; otherwise its reads would never see end of
  // file after the child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  // With SIGPIPE ignored, writing input to a child that has already exited returns an error
  // instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    ssize_t ignored = write(inPipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  // Closing the write end after the input lets the child read end of file on its standard input.
  close(inPipe[1]);
  std::thread actor;
  // whileRunning gets the pid on a thread of its own while output is gathered, and it is joined
  // only after the child has been reaped.
  if (options.whileRunning) actor = std::thread(options.whileRunning, pid);

  bool outOpen = true, errOpen = true;
  char buffer[8192];
  while (outOpen || errOpen) {
    // The limit counts from just before fork; when it runs out the child gets SIGKILL and reading
    // stops.
    double left = options.timeLimitSeconds - (Now() - start);
    if (left <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // A negative descriptor makes poll skip that entry, so a stream that has closed is not polled
    // again.
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    // The extra millisecond keeps the timeout above zero when less than a millisecond is left, so
    // poll still waits instead of returning at once.
    int ready = poll(fds, 2, static_cast<int>(left * 1000) + 1);
    // A failed poll, for example one interrupted by a signal, just goes round again and rechecks
    // the time limit.
    if (ready < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      // End of file or a read error marks that stream closed; the loop ends once both streams are
      // closed or the limit is reached.
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  // Reaps the child in every case, including after a SIGKILL, so it does not remain a zombie.
  waitpid(pid, &status, 0);
  result.seconds = Now() - start;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  // A kill caused by the time limit shows only in timedOut, not in endSignal.
  if (WIFSIGNALED(status) && !result.timedOut) result.endSignal = WTERMSIG(status);
  if (actor.joinable()) actor.join();
  return result;
}

std::vector<std::string> ToolCommand(const std::string& name) {
  std::vector<std::string> command;
  // An empty VELQ_TOOL_EMULATOR runs the tool directly; otherwise the emulator is the program and
  // the tool path is its first argument.
  const std::string emulator = VELQ_TOOL_EMULATOR;
  if (!emulator.empty()) command.push_back(emulator);
  command.push_back(std::string(VELQ_TOOL_DIR) + "/" + name + VELQ_TOOL_SUFFIX);
  return command;
}

// A Windows program runs on this machine only through an emulator, Wine.
bool ToolsUnderWine() {
  return std::string(VELQ_TOOL_SUFFIX) == ".exe" && !std::string(VELQ_TOOL_EMULATOR).empty();
}

std::string ToolText(const std::string& text) {
  // Only when VELQ_TOOL_CRLF is set does each LF become CR LF; every other byte, a CR included, is
  // copied as it is.
  if (!VELQ_TOOL_CRLF) return text;
  std::string converted;
  for (char c : text) {
    if (c == '\n') {
      converted += "\r\n";
    } else {
      converted += c;
    }
  }
  return converted;
}

namespace {

// The characters of code page 1252 at 0x80 to 0x9F. The five bytes it
// leaves undefined stand for the control characters of the same value, as
// Windows' conversion maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(char32_t code, std::string* out) {
  // Encodes a code point below 0x10000 in one to three bytes; every value that Cp1252ToUtf8 passes
  // stays below that.
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string Cp1252ToUtf8(const std::string& text) {
  std::string utf8;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 to 0x9F are looked up in the table, and any other byte is used as the code point
    // of the same value; e.g. 0xE4 becomes U+00E4, which is written as C3 A4.
    AppendUtf8(byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte, &utf8);
  }
  return utf8;
}

std::string ToolArgument(const std::string& text) {
  // Arguments are converted from CP1252 to UTF-8 only when ToolsUnderWine is true; otherwise their
  // bytes pass through unchanged.
  if (!ToolsUnderWine()) return text;
  return Cp1252ToUtf8(text);
}

std::string ToolPath(const std::string& path) {
  // For a .exe tool an absolute path becomes a Z: path with backslashes, e.g. "/tmp/a" gives
  // "Z:\tmp\a"; relative or empty paths come back unchanged.
  if (std::string(VELQ_TOOL_SUFFIX) != ".exe" || path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

pid_t StartProcess(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty()) return -1;
  PrepareHostsOnlyResolver();
  const Launch launch(argv, {});
  // O_CLOEXEC keeps this descriptor out of the new program, while its dup2 copies on 1 and 2 stay
  // open across exec.
  int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) return -1;
  pid_t pid = fork();
  // The child keeps the test's own standard input and working folder; only its output and error go
  // to the file.
  if (pid == 0) {
    dup2(output, 1);
    dup2(output, 2);
    launch.Exec(nullptr);
  }
  close(output);
  // A failed fork gives -1; a real pid is left for the caller to wait on.
  return pid < 0 ? -1 : pid;
}

// Child processes and stop requests on Windows. Every child gets a console
// process group and a job object of its own; its output comes through
// overlapped named pipes. The jobs' messages, the pipes' reads and the
// stop requests all arrive at one I/O completion port, so one wait covers
// any number of children (no limit of 64 handles).
#include "support/process.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>

#include "support/platform.h"

namespace {

// ---- stop requests ----

// How a process ends that a console control event ends by default.
constexpr UINT kControlExitStatus = 0xC000013Au;  // STATUS_CONTROL_C_EXIT

// The first stop request's number (0 while none came) and the grace
// period after it.
std::atomic<int> StopSignal{0};
std::atomic<DWORD> StopGraceMilliseconds{1000};

// Completion keys of the port: the stop request, the pipes' reads (their
// OVERLAPPED names the pipe), and from kFirstJobKey on one per job.
constexpr ULONG_PTR kStopKey = 1;
constexpr ULONG_PTR kPipeKey = 2;
constexpr ULONG_PTR kFirstJobKey = 16;

// The process's one completion port, made on first use.
HANDLE Port() {
  static HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  return port;
}

// The number a console control event stands for.
int SignalOfEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT: return SIGBREAK;
    default: return SIGTERM;  // close, logoff, shutdown
  }
}

// Runs on a thread of its own for every control event. The first request is
// noted, wakes the wait on the port, and gives the process the grace
// period; a second one ends it at once, like the default handling of the
// event.
BOOL WINAPI OnControlEvent(DWORD event) {
  int expected = 0;
  if (!StopSignal.compare_exchange_strong(expected, SignalOfEvent(event))) ExitProcess(kControlExitStatus);
  PostQueuedCompletionStatus(Port(), 0, kStopKey, nullptr);
  Sleep(StopGraceMilliseconds.load());
  ExitProcess(kControlExitStatus);
}

// ---- child processes ----

// The exit code of a child that Kill ended.
constexpr UINT kKilledExitCode = 0xC0000409u;

// A command-line argument quoted so that the C runtime's parser gives the
// child exactly its bytes back.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      quoted.append(backslashes * 2, '\\');  // before the closing quote
      break;
    }
    if (arg[i] == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted.push_back(arg[i]);
  }
  quoted.push_back('"');
  return quoted;
}

// One output pipe of a child: the reading end, with one overlapped read in
// flight at a time. Its OVERLAPPED comes first, so a completion finds it.
struct PipeReader {
  OVERLAPPED overlapped{};
  HANDLE pipe = INVALID_HANDLE_VALUE;
  bool pending = false;  // a read is in flight (the record must stay)
  bool open = false;     // the writing ends are not all closed yet
  char buffer[8192];
  std::string* into = nullptr;

  // Starts the next read; a pipe at its end is closed.
  void Read() {
    overlapped = OVERLAPPED{};
    if (ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) || GetLastError() == ERROR_IO_PENDING) {
      pending = true;  // the port reports it, also when it completed at once
      return;
    }
    pending = false;
    open = false;
  }

  // A read's completion: its bytes, then the next read.
  void Completed(DWORD bytes, bool ok) {
    pending = false;
    if (!ok || !open) {
      open = false;
      return;
    }
    into->append(buffer, bytes);
    if (into->size() > 2 * ChildProcess::kKeptBytes) into->erase(0, into->size() - ChildProcess::kKeptBytes);
    Read();
  }

  void Close() {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
  }
};

// A new pipe whose reading end reports to the port; the writing end, for
// the child, is inheritable. Returns false when either cannot be made.
bool MakeOutputPipe(PipeReader& reader, HANDLE* childEnd) {
  static std::atomic<unsigned> counter{0};
  char name[96];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\velq-%lu-%u", GetCurrentProcessId(), counter++);
  reader.pipe = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
  if (reader.pipe == INVALID_HANDLE_VALUE) return false;
  if (CreateIoCompletionPort(reader.pipe, Port(), kPipeKey, 0) == nullptr) {
    reader.Close();
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  *childEnd = CreateFileA(name, GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  if (*childEnd == INVALID_HANDLE_VALUE) {
    reader.Close();
    return false;
  }
  reader.open = true;
  return true;
}

std::string LastErrorText() {
  DWORD code = GetLastError();
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
  std::string result = length > 0 ? std::string(text, length) : "error";
  return result + " (" + std::to_string(code) + ")";
}

}  // namespace

struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  DWORD pid = 0;
  ULONG_PTR jobKey = 0;
  bool processEnded = false;
  bool killSent = false;
  bool seen = true;  // its end was noted (running() false)
  PipeReader outPipe;
  PipeReader errPipe;
  std::string out;
  std::string err;
  ChildEnd end;

  // Whether the child process itself has ended; notes its exit code.
  void CheckProcess() {
    if (processEnded || process == nullptr) return;
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return;
    processEnded = true;
  }

  // The end is seen once the child has ended and its output pipes are at
  // their end (everything it wrote has been read).
  void NoteEnd() {
    if (seen || !processEnded || outPipe.open || errPipe.open) return;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    end.killed = killSent && code == kKilledExitCode;
    end.exited = !end.killed;
    end.exitStatus = end.exited ? static_cast<int>(code) : -1;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    end.description = end.killed ? std::string("killed")
                      : code >= 0xC0000000u ? std::string("exit code ") + hex
                                            : "exit status " + std::to_string(code);
    seen = true;
  }
};

namespace {

// The children by their job's key, for the jobs' messages.
std::map<ULONG_PTR, ChildProcess::State*>& Jobs() {
  static std::map<ULONG_PTR, ChildProcess::State*> jobs;
  return jobs;
}

// Takes what the port has, waiting at most milliseconds for the first
// entry, and hands each to its pipe or child. Returns the entries taken.
ULONG Dispatch(DWORD milliseconds) {
  OVERLAPPED_ENTRY entries[64];
  ULONG count = 0;
  if (!GetQueuedCompletionStatusEx(Port(), entries, 64, &count, milliseconds, FALSE)) return 0;
  for (ULONG i = 0; i < count; ++i) {
    const OVERLAPPED_ENTRY& e = entries[i];
    if (e.lpCompletionKey == kPipeKey && e.lpOverlapped != nullptr) {
      // The status of the read is in the OVERLAPPED (0: success).
      auto* reader = reinterpret_cast<PipeReader*>(e.lpOverlapped);
      reader->Completed(e.dwNumberOfBytesTransferred, e.lpOverlapped->Internal == 0);
    } else if (e.lpCompletionKey >= kFirstJobKey) {
      auto found = Jobs().find(e.lpCompletionKey);
      if (found == Jobs().end()) continue;
      ChildProcess::State* s = found->second;
      DWORD message = e.dwNumberOfBytesTransferred;
      DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(e.lpOverlapped));
      if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO ||
          ((message == JOB_OBJECT_MSG_EXIT_PROCESS || message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) &&
           pid == s->pid)) {
        s->CheckProcess();
      }
    }
    // kStopKey: the wait ends; StopRequest tells the rest.
  }
  return count;
}

}  // namespace

void CatchStopRequests(int graceSeconds) {
  StopGraceMilliseconds = graceSeconds > 0 ? static_cast<DWORD>(graceSeconds) * 1000u : 1000u;
  Port();  // made before the first event can need it
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

int StopRequest() { return StopSignal.load(); }

int AskedStopRequest() { return SIGBREAK; }

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {
  state_->outPipe.into = &state_->out;
  state_->errPipe.into = &state_->err;
}

ChildProcess::~ChildProcess() {
  State& s = *state_;
  if (!s.seen) Kill();
  // A read in flight writes into this record: it is cancelled, and the
  // record stays until the port has reported it.
  for (PipeReader* reader : {&s.outPipe, &s.errPipe}) {
    if (reader->pending) CancelIoEx(reader->pipe, &reader->overlapped);
  }
  const int64_t until = PlatformMonotonicMilliseconds() + 10000;
  while ((s.outPipe.pending || s.errPipe.pending) && PlatformMonotonicMilliseconds() < until) Dispatch(100);
  s.outPipe.Close();
  s.errPipe.Close();
  if (s.jobKey != 0) Jobs().erase(s.jobKey);
  if (s.job != nullptr) CloseHandle(s.job);
  if (s.process != nullptr) CloseHandle(s.process);
}

std::string ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                const ChildOptions& options) {
  State& s = *state_;
  if (!s.seen) return "a child is running already";
  if (s.outPipe.pending || s.errPipe.pending) return "the previous child's output is still being read";
  s.outPipe.Close();
  s.errPipe.Close();
  if (s.process != nullptr) CloseHandle(s.process);
  s.process = nullptr;
  if (Port() == nullptr) return LastErrorText();

  std::string line = QuoteArgument(program);
  for (const std::string& arg : args) line += " " + QuoteArgument(arg);

  HANDLE childOut = INVALID_HANDLE_VALUE;
  HANDLE childErr = INVALID_HANDLE_VALUE;
  if (!MakeOutputPipe(s.outPipe, &childOut)) return LastErrorText();
  if (!MakeOutputPipe(s.errPipe, &childErr)) {
    std::string why = LastErrorText();
    CloseHandle(childOut);
    s.outPipe.Close();
    return why;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);

  if (options.ownGroup && s.job == nullptr) {
    static ULONG_PTR nextKey = kFirstJobKey;
    s.job = CreateJobObjectA(nullptr, nullptr);
    if (s.job != nullptr) {
      s.jobKey = nextKey++;
      JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{};
      link.CompletionKey = reinterpret_cast<PVOID>(s.jobKey);
      link.CompletionPort = Port();
      if (!SetInformationJobObject(s.job, JobObjectAssociateCompletionPortInformation, &link, sizeof link)) {
        CloseHandle(s.job);
        s.job = nullptr;
        s.jobKey = 0;
      } else {
        Jobs()[s.jobKey] = &s;
      }
    }
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = childOut;
  startup.hStdError = childErr;
  PROCESS_INFORMATION started{};
  DWORD flags = CREATE_SUSPENDED | (options.ownGroup ? CREATE_NEW_PROCESS_GROUP : 0);
  std::string why;
  if (options.ownGroup && s.job == nullptr) {
    why = LastErrorText();
  } else if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             options.workingFolder.empty() ? nullptr : options.workingFolder.c_str(), &startup,
                             &started)) {
    why = LastErrorText();
  } else if (s.job != nullptr && options.ownGroup && !AssignProcessToJobObject(s.job, started.hProcess)) {
    // The child has run nothing yet; without its job it cannot be ended
    // with what it starts, so it does not run at all.
    why = LastErrorText();
    TerminateProcess(started.hProcess, kKilledExitCode);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  CloseHandle(childOut);
  CloseHandle(childErr);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!why.empty()) {
    s.outPipe.Close();
    s.errPipe.Close();
    s.outPipe.open = s.errPipe.open = false;
    return why;
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  s.process = started.hProcess;
  s.pid = started.dwProcessId;
  s.processEnded = false;
  s.killSent = false;
  s.seen = false;
  s.out.clear();
  s.err.clear();
  s.end = ChildEnd{};
  if (!options.ownGroup) {
    // Without a job of its own no message tells its end; the wait looks.
    if (s.job != nullptr) {
      Jobs().erase(s.jobKey);
      CloseHandle(s.job);
      s.job = nullptr;
      s.jobKey = 0;
    }
  }
  s.outPipe.Read();
  s.errPipe.Read();
  return "";
}

bool ChildProcess::running() const { return !state_->seen; }
long ChildProcess::id() const { return state_->seen ? 0 : static_cast<long>(state_->pid); }

void ChildProcess::AskToStop() {
  if (state_->seen || state_->processEnded) return;
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, state_->pid);
}

void ChildProcess::PassOnStop() { AskToStop(); }

const char* AskToStopWords() { return "Ctrl+Break"; }
const char* KillWords() { return "through its job object"; }

void ChildProcess::Kill() {
  State& s = *state_;
  if (s.seen || s.process == nullptr) return;
  s.killSent = true;
  if (s.job != nullptr) {
    TerminateJobObject(s.job, kKilledExitCode);
  } else if (!s.processEnded) {
    TerminateProcess(s.process, kKilledExitCode);
  }
}

const std::string& ChildProcess::out() const { return state_->out; }
const std::string& ChildProcess::err() const { return state_->err; }
const ChildEnd& ChildProcess::end() const { return state_->end; }

void WaitForChildren(const std::vector<ChildProcess*>& children, double seconds) {
  // Children without a job of their own are looked at in slices.
  bool looking = false;
  bool ended = false;
  for (ChildProcess* child : children) {
    ChildProcess::State& s = *child->state_;
    if (s.seen) continue;
    if (s.job == nullptr) looking = true;
    s.CheckProcess();
    s.NoteEnd();
    ended = ended || s.seen;
  }
  double wait = ended || StopSignal.load() != 0 ? 0 : seconds;
  if (looking && wait > 0.05) wait = 0.05;
  DWORD ms = wait <= 0 ? 0 : wait > 1e6 ? 1000000000u : static_cast<DWORD>(wait * 1000 + 0.999);
  if (Dispatch(ms) > 0) {
    while (Dispatch(0) > 0) {
    }
  }
  for (ChildProcess* child : children) {
    ChildProcess::State& s = *child->state_;
    s.CheckProcess();
    s.NoteEnd();
  }
}

std::string OwnProgramFolder() {
  char path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return "";
  std::string text(path, n);
  size_t slash = text.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

std::string ProgramInFolder(const std::string& folder, const std::string& name) {
  return folder + "\\" + name + ".exe";
}

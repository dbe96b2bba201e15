// velq_bench: times velqreg *STO runs against the floor clients, on
// loopback, with velqterm as the terminal and a private MariaDB server
// (started and stopped by run_bench.sh, which also writes the login file).
//
//   velq_bench --tool PATH --term PATH --floor PATH [--floor-tcp PATH] --root DIR
//              --db-port P --db-user U --db-password W
//              [--address A] [--sizes 0,100,1000,10000] [--reps N]
//              [--wait-seconds S] [--results FILE]
//
// DIR is the tool's tree: DIR/Files/Orvantis.Ini, DIR/Orvantis_php/log/,
// and DIR/a/b, the working directory of every run. For every size the
// location table is loaded with that many active locations (plus a few
// left-out ones), one checked run per client is made (terminal lines and
// run log compared), then N timed runs per client, interleaved. Every
// child runs under a time limit and is killed when it overstays.
#include <fcntl.h>
#include <mysql.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Filled in main from "--key value" pairs. When --floor-tcp is not given, floorTcp falls back to
// floor. A waitSeconds of 0 skips the run against a terminal that never greets.
struct Options {
  std::string tool, term, floor, floorTcp, root, address = "127.0.83.19", dbUser, dbPassword, results;
  std::string tlsOptionFile;  // an option file asking for verified TLS; empty: no TLS runs
  std::string adminSocket;    // the server's socket, for the administrator's own fixture connection
  int dbPort = 0;
  std::vector<int> sizes = {0, 100, 1000, 10000};
  int reps = 7;
  int waitSeconds = 30;
};

// One run of one client. wallMs spans the client's spawn to its reap only, and the CPU and memory
// figures come from wait4's rusage.
struct Sample {
  double wallMs = 0;
  double cpuMs = 0;   // user + system of the client
  long rssKb = 0;     // peak resident set of the client
  double termCpuMs = 0;  // user + system of velqterm during the run
};

// Slot 0 holds the client being reaped and slot 1 the velqterm simulator; 0 means the slot is
// empty. They are volatile sig_atomic_t so the SIGALRM handler can read them.
volatile sig_atomic_t WatchedPids[2] = {0, 0};

// Installed for SIGALRM in main. When the alarm set in Reap fires, both watched children are
// SIGKILLed, and wait4 then returns their killed status.
void OnAlarm(int) {
  for (sig_atomic_t pid : WatchedPids) {
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

// Kills the watched children before exiting, so a failure does not leave velqterm running on its
// port.
[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "velq_bench: %s\n", text.c_str());
  OnAlarm(0);
  std::exit(1);
}

// Monotonic milliseconds: tv_sec 2 and tv_nsec 500000000 give 2500.0.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// User plus system time: 1 s and 0 s plus 250000 us and 250000 us give 1000 + 500 = 1500 ms.
double CpuMs(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Counts '\n' characters only, so a final line without a newline is not counted.
size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Trailing newlines are dropped first, so "a\nb\n\n" gives "b". Text without a newline comes back
// whole.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  size_t cut = t.rfind('\n');
  return cut == std::string::npos ? t : t.substr(cut + 1);
}

// Starts argv with the given working directory and standard output file.
pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, const std::string& out,
            const std::string& port, const std::string& optionFile = "") {
  // In the child, stdout goes to out (truncated), stdin comes from /dev/null and stderr is
  // inherited. MYSQL_TCP_PORT points the client at the private server. VELQ_OPTION_FILE is set
  // only when an option file is given.
  pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    // Exit codes 120 (chdir failed) and 121 (execv failed) mark setup failures. _exit keeps the
    // parent's stdio buffers and atexit handlers from running in the child.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(120);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      close(fd);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
      dup2(null, 0);
      close(null);
    }
    setenv("MYSQL_TCP_PORT", port.c_str(), 1);
    if (!optionFile.empty()) setenv("VELQ_OPTION_FILE", optionFile.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does no PATH search, so args[0] must be a path.
    execv(argv[0], argv.data());
    _exit(121);
  }
  return pid;
}

// Waits for pid under a time limit; returns its exit status (-signal when killed).
int Reap(pid_t pid, int slot, int limitSeconds, rusage* usage) {
  // The pid is registered before the alarm is armed, so OnAlarm can kill it when the limit passes.
  // The alarm is cancelled before the slot is cleared.
  WatchedPids[slot] = pid;
  alarm(static_cast<unsigned>(limitSeconds));
  int status = 0;
  rusage r{};
  // An interrupted wait is retried; any other wait4 error is fatal.
  while (wait4(pid, &status, 0, &r) < 0) {
    if (errno != EINTR) Die("wait4 failed");
  }
  alarm(0);
  WatchedPids[slot] = 0;
  if (usage != nullptr) *usage = r;
  // A normal exit returns its code; a kill returns the negated signal, so SIGKILL from the alarm
  // gives -9.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -WTERMSIG(status);
}

// Runs the whole benchmark over one fixture database connection. samples_ collects the timed runs
// by client name and then by size, and Report turns them into medians, fits and verdicts.
class Bench {
 public:
  explicit Bench(const Options& o) : o_(o) {}

  // Order: connect, create the terminal row keyed by the address the clients are given, time the
  // simulator alone, then for each size load, check and time. mkdir's result is ignored, so an
  // existing directory is reused.
  void Run() {
    Connect();
    workDir_ = o_.root + "/a/b";
    scratch_ = o_.root + "/bench-files";
    mkdir(scratch_.c_str(), 0755);
    logPath_ = o_.root + "/Orvantis_php/log/VelqLog.txt";
    Sql("REPLACE INTO QXSYSTEM.QXS1140TRM (TrmNam) VALUES ('" + o_.address + "')");
    Sql("COMMIT");

    std::printf("velq_bench: sizes");
    for (int n : o_.sizes) std::printf(" %d", n);
    std::printf(", %d timed runs per size and client, terminal %s:5010\n", o_.reps, o_.address.c_str());
    std::printf("load average at start: %s", ReadFile("/proc/loadavg").c_str());

    TerminalAlone();
    for (int n : o_.sizes) {
      Load(n);
      Check(n);
      for (int rep = 0; rep < o_.reps; ++rep) {
        for (int k = 0; k < 3; ++k) {
          // Rotates the order: rep 0 runs velqreg, floor, bare; rep 1 runs floor, bare, velqreg;
          // rep 2 runs bare, velqreg, floor. No client therefore always goes first after a Load.
          const char* client = kClients[(rep + k) % 3];
          samples_[client][n].push_back(Timed(client, n, false));
        }
        // The cost of a TLS connect: velqreg with verified TLS beside the
        // plain runs of the same size.
        if (n == 0 && !o_.tlsOptionFile.empty()) {
          int status = 0;
          // Passing &status stops Timed from dying itself, so the status is judged here instead.
          samples_[kTls][n].push_back(Timed(kTls, n, false, "", &status));
          if (status != 0) Die("velqreg with TLS ended with " + std::to_string(status));
        }
      }
      std::fprintf(stderr, "velq_bench: size %d done\n", n);
    }
    // The never-greeting run comes after all sizes, on an emptied location table.
    if (o_.waitSeconds > 0) {
      Load(0);
      NeverGreets();
    }
    std::printf("load average at end: %s", ReadFile("/proc/loadavg").c_str());
    Report();
  }

 private:
  // Check compares entries 0 and 1, velqreg and the floor; bare is only checked on its own.
  static constexpr const char* kClients[3] = {"velqreg", "floor", "bare"};
  static constexpr const char* kTls = "velqreg-tls";

  void Connect() {
    // The fixtures (locations, the terminal row) are built as the
    // administrator; the clients run with the account's own rights.
    db_ = mysql_init(nullptr);
    const bool admin = !o_.adminSocket.empty();
    if (db_ == nullptr ||
        mysql_real_connect(db_, admin ? "localhost" : "127.0.0.1", admin ? "root" : o_.dbUser.c_str(),
                           admin ? "" : o_.dbPassword.c_str(), "QXSYSTEM", static_cast<unsigned>(o_.dbPort),
                           admin ? o_.adminSocket.c_str() : nullptr, 0) == nullptr) {
      Die(std::string("cannot connect to the database: ") + (db_ ? mysql_error(db_) : "no memory"));
    }
  }

  // Any failing statement is fatal. A result set is fetched and freed so the connection is ready
  // for the next statement.
  void Sql(const std::string& statement) {
    if (mysql_real_query(db_, statement.data(), statement.size()) != 0) {
      Die("statement failed: " + std::string(mysql_error(db_)));
    }
    MYSQL_RES* result = mysql_store_result(db_);
    if (result != nullptr) mysql_free_result(result);
  }

  // n active locations 1..n, plus five that are left out (status 4 and 8).
  void Load(int n) {
    Sql("DELETE FROM QXSYSTEM.QXS113STO");
    Sql("INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES ('900001', 4), ('900002', 8), "
        "('900003', 4), ('900004', 8), ('900005', 4)");
    // Rows go in batches of up to 1000 per INSERT: n = 2500 gives 1..1000, 1001..2000 and
    // 2001..2500.
    for (int first = 1; first <= n; first += 1000) {
      std::string statement = "INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES ";
      for (int i = first; i < first + 1000 && i <= n; ++i) {
        if (i != first) statement += ',';
        statement += "('" + std::to_string(i) + "'," + (i % 3 == 0 ? "NULL" : "1") + ")";
      }
      Sql(statement);
    }
    Sql("COMMIT");
  }

  // velqreg and its TLS run read the locations through "*STO". The floor gets the account's login.
  // Any other name gets floorTcp and is handed the count n directly.
  std::vector<std::string> ClientArgs(const std::string& client, int n) const {
    if (client == "velqreg" || client == kTls) return {o_.tool, "bench", o_.address, "*STO"};
    if (client == "floor") return {o_.floor, "full", "bench", o_.address, o_.dbUser, o_.dbPassword};
    return {o_.floorTcp, "tcp", o_.address, std::to_string(n)};
  }

  // Starts a one-connection simulator and waits until it creates the ready file. The old file is
  // removed first so a stale one cannot count.
  pid_t StartTerminal(bool files, bool greet, int timeLimit, const std::string& tag) {
    std::string ready = scratch_ + "/ready";
    unlink(ready.c_str());
    std::vector<std::string> args = {o_.term, "--address", o_.address, "--port", "5010",
                                     "--connections", "1", "--time-limit", std::to_string(timeLimit),
                                     "--ready-file", ready};
    // The received and accepted files are written only for check runs.
    if (files) {
      args.insert(args.end(), {"--received", scratch_ + "/" + tag + ".received", "--accepted",
                               scratch_ + "/" + tag + ".accepted"});
    }
    if (!greet) args.push_back("--no-greeting");
    pid_t pid = Spawn(args, "", scratch_ + "/velqterm.out", std::to_string(o_.dbPort));
    WatchedPids[1] = pid;
    // Polls every 1 ms up to 10000 times, about 10 s. If velqterm exits meanwhile, its captured
    // output is shown.
    for (int i = 0; i < 10000; ++i) {
      if (access(ready.c_str(), F_OK) == 0) return pid;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        WatchedPids[1] = 0;
        Die("velqterm did not start (" + o_.address + ":5010 taken?): " +
            ReadFile(scratch_ + "/velqterm.out"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Die("velqterm did not get ready within 10 s");
  }

  // One run of client against a fresh velqterm; the run log starts empty.
  Sample Timed(const std::string& client, int n, bool files, const std::string& tag = "",
               int* exitStatus = nullptr, bool greet = true, int limit = 120) {
    // Removing the run log leaves it holding this run alone, which Check and LogShape rely on.
    unlink(logPath_.c_str());
    pid_t term = StartTerminal(files, greet, limit, tag);
    std::string out = scratch_ + "/" + (tag.empty() ? client : tag) + ".out";
    std::vector<std::string> args = ClientArgs(client, n);
    // The timing includes fork and exec of the client but not the simulator's startup or its reap.
    double start = Now();
    pid_t pid = Spawn(args, workDir_, out, std::to_string(o_.dbPort), client == kTls ? o_.tlsOptionFile : "");
    rusage usage{};
    int status = Reap(pid, 0, limit, &usage);
    double end = Now();
    rusage termUsage{};
    // The simulator gets 20 s to finish after the client ends. Its status is judged only when it
    // greets.
    int termStatus = Reap(term, 1, 20, &termUsage);
    if (exitStatus != nullptr) *exitStatus = status;
    // Without exitStatus any nonzero client status is fatal; with it, the caller decides.
    if (status != 0 && exitStatus == nullptr) {
      Die(client + " with " + std::to_string(n) + " entries ended with status " + std::to_string(status));
    }
    if (termStatus != 0 && greet) Die("velqterm ended with status " + std::to_string(termStatus));
    Sample s;
    s.wallMs = end - start;
    s.cpuMs = CpuMs(usage);
    s.rssKb = usage.ru_maxrss;
    s.termCpuMs = CpuMs(termUsage);
    return s;
  }

  // Run log without the start stamp, for comparing two runs.
  static std::string LogShape(const std::string& log) {
    std::stringstream in(log);
    std::string line, shape;
    while (std::getline(in, line)) {
      // rfind with position 0 is a prefix test, so only lines starting with "Start : " are
      // replaced.
      if (line.rfind("Start : ", 0) == 0) line = "Start : <stamp>";
      shape += line + "\n";
    }
    return shape;
  }

  // One run per client with the simulator's files: all locations accepted,
  // the same lines received, the same run log.
  void Check(int n) {
    // Each client must exit 0, have exactly n lines accepted, and print "230" for 0 entries or
    // "200 OK" otherwise.
    std::string expected = n == 0 ? "230" : "200 OK";
    std::string lines[3], logs[3];
    for (int k = 0; k < 3; ++k) {
      std::string client = kClients[k];
      std::string tag = "check-" + client;
      int status = 0;
      Timed(client, n, true, tag, &status);
      std::string accepted = ReadFile(scratch_ + "/" + tag + ".accepted");
      std::string printed = LastLine(ReadFile(scratch_ + "/" + tag + ".out"));
      lines[k] = ReadFile(scratch_ + "/" + tag + ".received");
      logs[k] = LogShape(ReadFile(logPath_));
      if (status != 0 || CountLines(accepted) != static_cast<size_t>(n) || printed != expected) {
        Die("check run of " + client + " with " + std::to_string(n) + " entries: status " +
            std::to_string(status) + ", " + std::to_string(CountLines(accepted)) +
            " settings accepted, last line \"" + printed + "\"");
      }
    }
    if (lines[0] != lines[1]) Die("velqreg and the floor sent different lines for " + std::to_string(n));
    if (logs[0] != logs[1]) {
      // Both shapes are saved before dying so the difference can be inspected.
      std::ofstream(scratch_ + "/log-velqreg.txt") << logs[0];
      std::ofstream(scratch_ + "/log-floor.txt") << logs[1];
      Die("velqreg and the floor wrote different run logs for " + std::to_string(n) +
          " (see bench-files/log-*.txt)");
    }
    std::printf("check %5d entries: all accepted by velqterm; velqreg and floor sent the same lines and wrote the same run log (%zu lines)\n",
                n, CountLines(logs[0]));
  }

  // The simulator on its own: its CPU per line while the bare client
  // drives it as fast as it can.
  void TerminalAlone() {
    // Uses the largest size. It is skipped when sizes is empty or the largest is 0, and its
    // samples stay out of samples_.
    int n = o_.sizes.empty() ? 0 : *std::max_element(o_.sizes.begin(), o_.sizes.end());
    if (n == 0) return;
    std::vector<Sample> runs;
    for (int rep = 0; rep < o_.reps; ++rep) runs.push_back(Timed("bare", n, false, "alone"));
    terminalAlone_ = runs;
    terminalAloneN_ = n;
  }

  void NeverGreets() {
    int status = 0;
    // greet false keeps velqterm from greeting. The limit is waitSeconds plus 30 s, and the
    // client's status is recorded rather than fatal.
    Sample s = Timed("velqreg", 0, false, "no-greeting", &status, false, o_.waitSeconds + 30);
    std::string printed = LastLine(ReadFile(scratch_ + "/no-greeting.out"));
    waitSample_ = s;
    waitPrinted_ = printed;
    waitStatus_ = status;
    haveWait_ = true;
  }

  // Works on a copy. Odd counts take the middle value; {4,1,3,2} sorts to 1,2,3,4 and gives
  // (2+3)/2 = 2.5. An empty list gives 0.
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  }

  template <typename F>
  double MedianOf(const std::vector<Sample>& s, F field) {
    std::vector<double> v;
    for (const Sample& x : s) v.push_back(field(x));
    return Median(v);
  }

  // Least squares y = a + b x.
  static void Fit(const std::vector<double>& x, const std::vector<double>& y, double* a, double* b) {
    double n = static_cast<double>(x.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      sx += x[i];
      sy += y[i];
      sxx += x[i] * x[i];
      sxy += x[i] * y[i];
    }
    double d = n * sxx - sx * sx;
    *b = d != 0 ? (n * sxy - sx * sy) / d : 0;
    *a = (sy - *b * sx) / n;
  }

  // fixedMs is the fit's intercept, perEntryUs its slope in microseconds, and zeroMs the median of
  // the size-0 runs.
  struct Line {
    double fixedMs = 0, perEntryUs = 0, zeroMs = 0;
  };

  template <typename F>
  Line FitClient(const std::string& client, F field) {
    std::vector<double> x, y;
    for (int n : o_.sizes) {
      x.push_back(n);
      // operator[] creates an empty entry for a size with no samples, whose median is then 0.
      y.push_back(MedianOf(samples_[client][n], field));
    }
    Line l;
    double a = 0, b = 0;
    Fit(x, y, &a, &b);
    l.fixedMs = a;
    // The slope is in ms per entry; times 1e3 gives microseconds.
    l.perEntryUs = b * 1e3;
    l.zeroMs = samples_[client].count(0) ? MedianOf(samples_[client][0], field) : a;
    return l;
  }

  static const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

  void Report() {
    auto wall = [](const Sample& s) { return s.wallMs; };
    auto cpu = [](const Sample& s) { return s.cpuMs; };
    auto term = [](const Sample& s) { return s.termCpuMs; };
    auto rss = [](const Sample& s) { return static_cast<double>(s.rssKb); };
    std::FILE* out = stdout;

    std::fprintf(out, "\nWhole-process time, median of %d runs (ms); client CPU (user+sys, ms) in brackets\n", o_.reps);
    std::fprintf(out, "%8s  %18s  %18s  %18s  %10s\n", "entries", "velqreg", "floor", "bare TCP", "velqreg/floor");
    for (int n : o_.sizes) {
      double t = MedianOf(samples_["velqreg"][n], wall), f = MedianOf(samples_["floor"][n], wall);
      std::fprintf(out, "%8d  %9.2f [%6.2f]  %9.2f [%6.2f]  %9.2f [%6.2f]  %10.3f\n", n, t,
                   MedianOf(samples_["velqreg"][n], cpu), f, MedianOf(samples_["floor"][n], cpu),
                   MedianOf(samples_["bare"][n], wall), MedianOf(samples_["bare"][n], cpu), f > 0 ? t / f : 0);
    }
    if (!samples_[kTls][0].empty()) {
      double plain = MedianOf(samples_["velqreg"][0], wall), tls = MedianOf(samples_[kTls][0], wall);
      double plainCpu = MedianOf(samples_["velqreg"][0], cpu), tlsCpu = MedianOf(samples_[kTls][0], cpu);
      std::fprintf(out, "\nTLS connect (verified, 0 entries): velqreg %.2f [%.2f] ms with TLS, %.2f [%.2f] ms plain: "
                   "+%.2f ms (+%.2f ms CPU) per run\n",
                   tls, tlsCpu, plain, plainCpu, tls - plain, tlsCpu - plainCpu);
    }

    Line tool = FitClient("velqreg", wall), floor = FitClient("floor", wall), bare = FitClient("bare", wall);
    Line toolCpu = FitClient("velqreg", cpu), floorCpu = FitClient("floor", cpu), bareCpu = FitClient("bare", cpu);
    std::fprintf(out, "\nLinear fit of the medians, time = fixed + entries x per-entry\n");
    std::fprintf(out, "%-10s %12s %14s %14s %16s %16s\n", "", "fixed (ms)", "0 entries (ms)", "per entry (us)",
                 "CPU fixed (ms)", "CPU/entry (us)");
    for (auto [name, l, c] : {std::tuple{"velqreg", tool, toolCpu}, std::tuple{"floor", floor, floorCpu},
                             std::tuple{"bare TCP", bare, bareCpu}}) {
      std::fprintf(out, "%-10s %12.2f %14.2f %14.2f %16.2f %16.2f\n", name, l.fixedMs, l.zeroMs, l.perEntryUs,
                   c.fixedMs, c.perEntryUs);
    }
    // Each ratio is velqreg over the floor. It is 0 when the floor's figure is not positive, and a
    // verdict needs a value of 1.2 or less.
    double fixedRatio = floor.zeroMs > 0 ? tool.zeroMs / floor.zeroMs : 0;
    double fitFixedRatio = floor.fixedMs > 0 ? tool.fixedMs / floor.fixedMs : 0;
    double perRatio = floor.perEntryUs > 0 ? tool.perEntryUs / floor.perEntryUs : 0;
    std::fprintf(out, "\n%-44s %8s %8s  %s\n", "figure", "value", "target", "");
    std::fprintf(out, "%-44s %8.3f %8s  %s\n", "fixed cost velqreg/floor (0-entry runs)", fixedRatio, "<= 1.2",
                 Verdict(fixedRatio <= 1.2));
    if (floor.fixedMs > 0 && tool.fixedMs > 0) {
      std::fprintf(out, "%-44s %8.3f %8s  %s\n", "fixed cost velqreg/floor (fit intercepts)", fitFixedRatio, "<= 1.2",
                   Verdict(fitFixedRatio <= 1.2));
    } else {
      // A negative intercept means the per-entry noise swamps the fixed
      // part; the 0-entry runs above are then the only fixed-cost figure.
      std::fprintf(out, "%-44s %8s %8s  %s\n", "fixed cost velqreg/floor (fit intercepts)", "n/a", "<= 1.2",
                   "(an intercept is not positive: too noisy to compare)");
    }
    std::fprintf(out, "%-44s %8.3f %8s  %s\n", "per-entry cost velqreg/floor", perRatio, "<= 1.2",
                 Verdict(perRatio <= 1.2));
    std::fprintf(out, "%-44s %8.3f %8s  %s\n", "  same on client CPU: fixed (0-entry runs)",
                 floorCpu.zeroMs > 0 ? toolCpu.zeroMs / floorCpu.zeroMs : 0, "-", "");
    std::fprintf(out, "%-44s %8.3f %8s  %s\n", "  same on client CPU: per entry",
                 floorCpu.perEntryUs > 0 ? toolCpu.perEntryUs / floorCpu.perEntryUs : 0, "-", "");
    std::fprintf(out, "%-44s %8.3f %8s  %s\n", "per-entry cost velqreg/bare TCP", bare.perEntryUs > 0 ? tool.perEntryUs / bare.perEntryUs : 0,
                 "-", "(share of the run log and database)");
    std::fprintf(out, "%-44s %8.3f %8s  %s\n", "per-entry cost floor/bare TCP", bare.perEntryUs > 0 ? floor.perEntryUs / bare.perEntryUs : 0,
                 "-", "(the required per-record logging)");

    std::fprintf(out, "\nPeak resident memory of velqreg (median ru_maxrss, KiB)\n");
    std::vector<double> x, y;
    for (int n : o_.sizes) {
      double k = MedianOf(samples_["velqreg"][n], rss);
      x.push_back(n);
      y.push_back(k);
      std::fprintf(out, "%8d entries: %8.0f KiB (floor %6.0f KiB, bare %6.0f KiB)\n", n, k,
                   MedianOf(samples_["floor"][n], rss), MedianOf(samples_["bare"][n], rss));
    }
    double ra = 0, rb = 0;
    Fit(x, y, &ra, &rb);
    double worst = 0, biggest = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      worst = std::max(worst, std::fabs(y[i] - (ra + rb * x[i])));
      if (x[i] >= biggest) biggest = x[i];
    }
    // The peak at the largest size is the y value at the index of the largest x, whatever order
    // the sizes were given in.
    double peakBiggest = y.empty() ? 0 : y[std::max_element(x.begin(), x.end()) - x.begin()];
    std::fprintf(out, "fit: %.0f KiB + %.3f KiB per entry, largest deviation from the line %.0f KiB\n", ra, rb, worst);
    std::fprintf(out, "%-44s %7.2f MiB %8s  %s\n", ("peak memory at " + std::to_string(static_cast<int>(biggest)) + " entries").c_str(),
                 peakBiggest / 1024, "< 16 MiB", Verdict(peakBiggest < 16 * 1024));

    if (haveWait_) {
      double fixedCpu = MedianOf(samples_["velqreg"][0], cpu);
      // The share of the waiting time spent on CPU: 150 ms of CPU over 30 s gives 150 / 30000 ×
      // 100 = 0.5 %, which meets the 1 % target.
      double share = waitSample_.cpuMs / (o_.waitSeconds * 1e3) * 100;
      std::fprintf(out, "\nTerminal that never greets (velqterm --no-greeting): run took %.0f ms, exit %d, printed \"%s\"\n",
                   waitSample_.wallMs, waitStatus_, waitPrinted_.c_str());
      std::fprintf(out, "CPU of the whole run %.2f ms (a 0-entry run with a greeting: %.2f ms)\n", waitSample_.cpuMs,
                   fixedCpu);
      std::fprintf(out, "%-44s %7.3f %% %8s  %s\n",
                   ("CPU of the run while waiting " + std::to_string(o_.waitSeconds) + " s (whole run)").c_str(), share,
                   "< 1 %", Verdict(share < 1.0));
    }

    Line termTool = FitClient("velqreg", term), termFloor = FitClient("floor", term), termBare = FitClient("bare", term);
    std::fprintf(out, "\nThe simulator: velqterm CPU per line (fit over the sizes)\n");
    std::fprintf(out, "  driven by velqreg %.2f us, by the floor %.2f us, by the bare client %.2f us per entry\n",
                 termTool.perEntryUs, termFloor.perEntryUs, termBare.perEntryUs);
    if (!terminalAlone_.empty()) {
      double w = MedianOf(terminalAlone_, wall), c = MedianOf(terminalAlone_, term);
      std::fprintf(out, "  velqterm alone, %d lines from the bare client: %.2f ms in all, velqterm CPU %.2f ms "
                   "(%.2f us per line, %.0f lines/s at most)\n",
                   terminalAloneN_, w, c, c * 1e3 / terminalAloneN_, c > 0 ? terminalAloneN_ / (c / 1e3) : 0);
      std::fprintf(out, "  velqreg per entry %.2f us vs velqterm CPU per line %.2f us: %s\n", tool.perEntryUs,
                   c * 1e3 / terminalAloneN_,
                   c * 1e3 / terminalAloneN_ < tool.perEntryUs / 2 ? "the simulator is not the bottleneck"
                                                                   : "the simulator may limit the runs");
    }

    // One line per sample for the three clients. The TLS samples are not written; the
    // never-greeting run is appended when it was made.
    if (!o_.results.empty()) {
      std::ofstream r(o_.results);
      r << "# client entries wall_ms cpu_ms maxrss_kb velqterm_cpu_ms\n";
      for (const char* client : kClients) {
        for (int n : o_.sizes) {
          for (const Sample& s : samples_[client][n]) {
            r << client << ' ' << n << ' ' << s.wallMs << ' ' << s.cpuMs << ' ' << s.rssKb << ' ' << s.termCpuMs << '\n';
          }
        }
      }
      if (haveWait_) {
        r << "no-greeting 0 " << waitSample_.wallMs << ' ' << waitSample_.cpuMs << ' ' << waitSample_.rssKb << ' '
          << waitSample_.termCpuMs << '\n';
      }
    }
  }

  const Options& o_;
  MYSQL* db_ = nullptr;
  std::string workDir_, scratch_, logPath_;
  std::map<std::string, std::map<int, std::vector<Sample>>> samples_;
  std::vector<Sample> terminalAlone_;
  int terminalAloneN_ = 0;
  Sample waitSample_;
  std::string waitPrinted_;
  int waitStatus_ = 0;
  bool haveWait_ = false;
};

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) sizes.push_back(std::atoi(item.c_str()));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Options come in key-value pairs, so a final key with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--tool") o.tool = value;
    else if (key == "--term") o.term = value;
    else if (key == "--floor") o.floor = value;
    else if (key == "--floor-tcp") o.floorTcp = value;
    else if (key == "--root") o.root = value;
    else if (key == "--address") o.address = value;
    else if (key == "--db-port") o.dbPort = std::atoi(value.c_str());
    else if (key == "--db-user") o.dbUser = value;
    else if (key == "--db-password") o.dbPassword = value;
    else if (key == "--sizes") o.sizes = ParseSizes(value);
    else if (key == "--reps") o.reps = std::max(1, std::atoi(value.c_str()));
    else if (key == "--wait-seconds") o.waitSeconds = std::atoi(value.c_str());
    else if (key == "--results") o.results = value;
    else if (key == "--tls-option-file") o.tlsOptionFile = value;
    else if (key == "--admin-socket") o.adminSocket = value;
    else {
      std::fprintf(stderr, "velq_bench: unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.floorTcp.empty()) o.floorTcp = o.floor;
  if (o.tool.empty() || o.term.empty() || o.floor.empty() || o.root.empty() || o.dbPort == 0) {
    std::fputs("usage: velq_bench --tool PATH --term PATH --floor PATH --root DIR --db-port P --db-user U "
               "--db-password W [--address A] [--sizes LIST] [--reps N] [--wait-seconds S] [--results FILE] "
               "[--tls-option-file FILE] [--admin-socket PATH]\n",
               stderr);
    return 2;
  }
  // Line buffering makes progress lines appear at once even when stdout is a pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  struct sigaction on{};
  on.sa_handler = OnAlarm;
  // SA_RESTART lets interrupted calls resume after the alarm handler has run.
  on.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &on, nullptr);
  // An ignored SIGPIPE also stays ignored in the spawned children after exec.
  signal(SIGPIPE, SIG_IGN);
  Bench(o).Run();
  return 0;
}

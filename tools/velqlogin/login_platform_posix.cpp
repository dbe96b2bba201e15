#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/velqlogin/login_platform.h"

namespace {

// The terminal settings that HideInputEcho changed.
termios SavedTerminal{};

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool HideInputEcho() {
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) return false;
  termios quiet = SavedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  return true;
}

void RestoreInputEcho() { tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal); }

std::string WriteFileBeside(const std::string& path, const std::string& content, std::string& problem) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    problem = "cannot create a file beside " + path + ": " + LastFileError();
    return {};
  }
  bool written = WriteAll(fd, content) && fsync(fd) == 0;
  int savedErrno = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (!written) {
    unlink(temp.c_str());
    errno = savedErrno;
    problem = "cannot write " + path + ": " + LastFileError();
    return {};
  }
  return temp;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& problem) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  problem = "cannot replace " + to + ": " + LastFileError();
  return false;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

std::string LastFileError() { return std::strerror(errno); }

bool LocalHostUsesSocket() { return true; }

std::vector<std::string> OptionFilePlaces() {
  std::vector<std::string> places = {"/etc/my.cnf", "/etc/mysql/my.cnf"};
  const char* home = std::getenv("MARIADB_HOME");
  if (home == nullptr || home[0] == '\0') home = std::getenv("MYSQL_HOME");
  if (home != nullptr && home[0] != '\0') places.push_back(std::string(home) + "/my.cnf");
  const char* user = std::getenv("HOME");
  if (user != nullptr && user[0] != '\0') places.push_back(std::string(user) + "/.my.cnf");
  return places;
}

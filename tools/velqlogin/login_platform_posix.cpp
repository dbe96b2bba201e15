/*
 * Implements the platform boundary with POSIX calls. HideInputEcho stores the terminal settings in
 * SavedTerminal for RestoreInputEcho to put back, so the two are called in that order. Ownership
 * is read with stat and looked up through the reentrant user and group database calls. A login
 * file is written to a temporary file beside its target, given its owner and mode, written and
 * synced, then renamed over the target.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/velqlogin/login_platform.h"

namespace {

// The terminal settings that HideInputEcho changed.
termios SavedTerminal{};

// The mode of a new login file: read and write for its owner only.
constexpr unsigned kNewFileMode = 0600;

// write may accept fewer bytes than asked, so this loops. An interrupted call is retried; any
// other error or a zero-byte write returns false, so the loop always ends.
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

// A whole decimal number, or -1.
long long Number(const std::string& text) {
  // More than nine digits is refused, so atoll cannot overflow: "1000" gives 1000, while
  // "1234567890", "12a" and "" give -1.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return -1;
  return std::atoll(text.c_str());
}

// A buffer size for the reentrant user database calls.
size_t LookupBufferSize() {
  // One buffer serves both kinds of lookup, so the larger suggestion is used; sysconf gives -1
  // when there is no fixed limit, and then 16384 bytes are used.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  long groupSize = sysconf(_SC_GETGR_R_SIZE_MAX);
  if (groupSize > size) size = groupSize;
  return size > 0 ? static_cast<size_t>(size) : 16384;
}

bool FindUser(const std::string& name, passwd& found, std::vector<char>& buffer) {
  passwd* result = nullptr;
  for (;;) {
    int error = getpwnam_r(name.c_str(), &found, buffer.data(), buffer.size(), &result);
    // ERANGE means the entry did not fit. The buffer is doubled and the call repeated; once the
    // buffer reaches 1 MiB, the lookup fails.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 && result != nullptr;
  }
}

bool FindGroup(const std::string& name, group& found, std::vector<char>& buffer) {
  group* result = nullptr;
  for (;;) {
    int error = getgrnam_r(name.c_str(), &found, buffer.data(), buffer.size(), &result);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 && result != nullptr;
  }
}

std::string UserName(uid_t id) {
  std::vector<char> buffer(LookupBufferSize());
  passwd found{};
  passwd* result = nullptr;
  if (getpwuid_r(id, &found, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) return found.pw_name;
  return std::to_string(id);
}

std::string GroupName(gid_t id) {
  std::vector<char> buffer(LookupBufferSize());
  group found{};
  group* result = nullptr;
  if (getgrgid_r(id, &found, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) return found.gr_name;
  return std::to_string(id);
}

}  // namespace

bool HideInputEcho() {
  // The settings are saved before echo is cleared, so RestoreInputEcho can put back exactly what
  // was there.
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) return false;
  termios quiet = SavedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  return true;
}

void RestoreInputEcho() { tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal); }

bool ReadFileOwnership(const std::string& path, FileOwnership& ownership) {
  struct stat info {};
  // Only a regular file counts, so a folder or device at path is treated like no file.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  ownership.known = true;
  ownership.user = info.st_uid;
  ownership.group = info.st_gid;
  ownership.mode = info.st_mode & 07777;
  return true;
}

bool NewFileOwnership(const std::string& ownerText, FileOwnership& ownership, std::string& problem) {
  // Starting from a fresh value leaves user and group at -1. With an empty ownerText,
  // WriteFileBeside then keeps the ids that mkstemp gave the file.
  ownership = FileOwnership{};
  ownership.known = true;
  ownership.mode = kNewFileMode;
  if (ownerText.empty()) return true;
  size_t colon = ownerText.find(':');
  std::string userPart = ownerText.substr(0, colon);
  std::string groupPart = colon == std::string::npos ? "" : ownerText.substr(colon + 1);
  if (userPart.empty() || (colon != std::string::npos && groupPart.empty())) {
    problem = "--owner " + ownerText + ": give USER or USER:GROUP";
    return false;
  }
  std::vector<char> buffer(LookupBufferSize());
  passwd user{};
  if (FindUser(userPart, user, buffer)) {
    // uid and gid are copied out here because the group lookup below reuses buffer, which holds
    // this entry's strings.
    ownership.user = user.pw_uid;
    ownership.group = user.pw_gid;
  } else if (Number(userPart) >= 0) {
    ownership.user = Number(userPart);
    passwd* byId = nullptr;
    if (getpwuid_r(static_cast<uid_t>(ownership.user), &user, buffer.data(), buffer.size(), &byId) == 0 &&
        byId != nullptr) {
      ownership.group = user.pw_gid;
    }
  } else {
    problem = "--owner " + ownerText + ": no user " + userPart + " in the user database";
    return false;
  }
  if (!groupPart.empty()) {
    group found{};
    if (FindGroup(groupPart, found, buffer)) {
      ownership.group = found.gr_gid;
    } else if (Number(groupPart) >= 0) {
      ownership.group = Number(groupPart);
    } else {
      problem = "--owner " + ownerText + ": no group " + groupPart + " in the user database";
      return false;
    }
  }
  if (ownership.group < 0) {
    problem = "--owner " + ownerText + ": user " + userPart + " has no login group; give USER:GROUP";
    return false;
  }
  return true;
}

std::string DescribeOwnership(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "owner unknown: " + LastFileError();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return "owner " + UserName(info.st_uid) + ":" + GroupName(info.st_gid) + ", mode " + mode;
}

std::string WriteFileBeside(const std::string& path, const std::string& content, const FileOwnership& ownership,
                            std::string& problem) {
  // mkstemp replaces the six X with a unique ending and creates the file exclusively. Lying beside
  // path keeps it in the same folder for the later rename.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());  // mode 0600, owned by this account
  if (fd < 0) {
    problem = "cannot create a file beside " + path + ": " + LastFileError();
    return {};
  }
  // Owner and mode first, so the content is never readable by more than
  // the file's final readers.
  struct stat made {};
  const char* step = "write";
  bool written = true;
  if (ownership.known) {
    uid_t user = ownership.user >= 0 ? static_cast<uid_t>(ownership.user) : static_cast<uid_t>(-1);
    gid_t group = ownership.group >= 0 ? static_cast<gid_t>(ownership.group) : static_cast<gid_t>(-1);
    if (::fstat(fd, &made) != 0) {
      written = false;
    } else if ((user != static_cast<uid_t>(-1) && user != made.st_uid) ||
               (group != static_cast<gid_t>(-1) && group != made.st_gid)) {
      // fchown is called only when an id differs from the file's current one, so an unprivileged
      // account can still write a file it owns.
      step = "give the owner to";
      written = ::fchown(fd, user, group) == 0;
    }
    if (written) {
      step = "set the mode of";
      written = ::fchmod(fd, static_cast<mode_t>(ownership.mode & 07777)) == 0;
    }
  }
  if (written) {
    step = "write";
    // fsync gets the content onto the disk before the caller renames the file into place.
    written = WriteAll(fd, content) && fsync(fd) == 0;
  }
  int savedErrno = errno;
  // A close failure counts only when every step before it succeeded; otherwise the earlier errno
  // is kept.
  if (::close(fd) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (!written) {
    // errno is restored after unlink, so the message gives the failed step's cause.
    unlink(temp.c_str());
    errno = savedErrno;
    problem = std::string("cannot ") + step + " " + path + ": " + LastFileError();
    return {};
  }
  return temp;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& problem) {
  // rename replaces a file at to in one step within one file system, which holds for the names
  // WriteFileBeside makes.
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  problem = "cannot replace " + to + ": " + LastFileError();
  return false;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

std::string LastFileError() { return std::strerror(errno); }

bool CanAppendTo(const std::string& path, std::string& problem) {
  // Not blocking on a FIFO; no terminal taken over.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    problem = LastFileError();
    return false;
  }
  ::close(fd);
  return true;
}

bool CanCreateIn(const std::string& folder, std::string& problem) {
  std::string probe = folder + "/.velqlogin-check.XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) {
    problem = LastFileError();
    return false;
  }
  ::close(fd);
  unlink(probe.c_str());
  return true;
}

QuietStandardOutput::QuietStandardOutput() {
  std::fflush(stdout);
  int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;
  // If dup2 fails, the saved copy is closed and saved_ stays -1, so the destructor does nothing.
  saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved_ >= 0 && ::dup2(nowhere, STDOUT_FILENO) < 0) {
    ::close(saved_);
    saved_ = -1;
  }
  ::close(nowhere);
}

QuietStandardOutput::~QuietStandardOutput() {
  if (saved_ < 0) return;
  // Flushing before the swap back sends text written while quiet to /dev/null, not to the restored
  // output.
  std::fflush(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

bool LocalHostUsesSocket() { return true; }

std::vector<std::string> OptionFilePlaces() {
  std::vector<std::string> places = {"/etc/my.cnf", "/etc/mysql/my.cnf"};
  // MARIADB_HOME wins; an empty value counts as unset.
  const char* home = std::getenv("MARIADB_HOME");
  if (home == nullptr || home[0] == '\0') home = std::getenv("MYSQL_HOME");
  if (home != nullptr && home[0] != '\0') places.push_back(std::string(home) + "/my.cnf");
  const char* user = std::getenv("HOME");
  if (user != nullptr && user[0] != '\0') places.push_back(std::string(user) + "/.my.cnf");
  return places;
}

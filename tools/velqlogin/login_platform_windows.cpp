/*
 * Implements the same boundary with Win32 calls, with no ownership management. ReadFileOwnership
 * and NewFileOwnership leave FileOwnership empty, and WriteFileBeside ignores it, so a written
 * file takes its folder's permissions. A login file is written under a generated name beside its
 * target, flushed, and moved over the target. SavedConsoleMode carries the console mode from
 * HideInputEcho to RestoreInputEcho.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/velqlogin/login_platform.h"

namespace {

// The console mode that HideInputEcho changed.
DWORD SavedConsoleMode = 0;

// Tries a few names; another process may take one at the same moment.
constexpr unsigned kNameAttempts = 100;

}  // namespace

bool HideInputEcho() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return false;
  if (!GetConsoleMode(input, &SavedConsoleMode)) return false;  // a pipe or a file
  // Only echo is cleared from the saved mode.
  return SetConsoleMode(input, SavedConsoleMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

void RestoreInputEcho() { SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), SavedConsoleMode); }

bool ReadFileOwnership(const std::string& path, FileOwnership& ownership) {
  // A replaced file's permissions are those the folder passes on, as for a
  // new one; there is nothing to carry over.
  DWORD attributes = GetFileAttributesA(path.c_str());
  ownership = FileOwnership{};
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool NewFileOwnership(const std::string& ownerText, FileOwnership& ownership, std::string& problem) {
  ownership = FileOwnership{};
  if (ownerText.empty()) return true;
  problem = "--owner is not available on Windows: a login file gets the permissions of its folder; "
            "restrict the folder (icacls) to the account that runs velqreg";
  return false;
}

std::string DescribeOwnership(const std::string& path) {
  (void)path;
  return "permissions of its folder";
}

std::string WriteFileBeside(const std::string& path, const std::string& content, const FileOwnership& ownership,
                            std::string& problem) {
  (void)ownership;  // the folder's permissions apply
  // The same bytes on every platform: no line-end translation.
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string temp;
  // Mixing the process id into the tick count makes two processes starting together unlikely to
  // try the same names.
  const unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20);
  for (unsigned attempt = 0; attempt < kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    char ending[32];
    // The ending is a dot and six hex digits from the low 24 bits. For example, 0x1234ABCDEF gives
    // ".abcdef".
    std::snprintf(ending, sizeof ending, ".%06llx", (seed + attempt * 7919ull) & 0xFFFFFFull);
    temp = path + ending;
    // Not shared while it is written; created only when no file has the name.
    file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name clash leads to another attempt; any other failure stops the loop with that
    // error.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    problem = "cannot create a file beside " + path + ": " + LastFileError();
    return {};
  }
  bool written = true;
  size_t done = 0;
  while (written && done < content.size()) {
    // Each call takes at most 0x10000000 bytes, so the count fits a DWORD. A zero-byte write
    // counts as failure, so the loop ends.
    DWORD chunk = content.size() - done > 0x10000000u ? 0x10000000u : static_cast<DWORD>(content.size() - done);
    DWORD wrote = 0;
    written = WriteFile(file, content.data() + done, chunk, &wrote, nullptr) != 0 && wrote != 0;
    done += wrote;
  }
  written = written && FlushFileBuffers(file) != 0;
  // The error is saved before CloseHandle can replace it. A close failure counts only when writing
  // and flushing succeeded.
  DWORD saved = GetLastError();
  if (!CloseHandle(file) && written) {
    written = false;
    saved = GetLastError();
  }
  if (!written) {
    // The saved error is restored after the delete, so the message gives the write's cause.
    DeleteFileA(temp.c_str());
    SetLastError(saved);
    problem = "cannot write " + path + ": " + LastFileError();
    return {};
  }
  return temp;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& problem) {
  // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  problem = "cannot replace " + to + ": " + LastFileError();
  return false;
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

std::string LastFileError() {
  DWORD code = GetLastError();
  char text[512] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  // Trailing periods, spaces and line ends are trimmed, and the code is appended: "Text.\r\n" with
  // code 5 becomes "Text (5)".
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' ||
                        text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  std::string reason = length > 0 ? std::string(text, length) : std::string("system error");
  return reason + " (" + std::to_string(code) + ")";
}

bool CanAppendTo(const std::string& path, std::string& problem) {
  // OPEN_EXISTING never creates a file. The sharing flags let the test pass while others hold the
  // file open.
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    problem = LastFileError();
    return false;
  }
  CloseHandle(file);
  return true;
}

bool CanCreateIn(const std::string& folder, std::string& problem) {
  char probe[MAX_PATH + 1] = "";
  // Makes a file of a unique name in folder.
  if (GetTempFileNameA(folder.c_str(), "vlq", 0, probe) == 0) {
    problem = LastFileError();
    return false;
  }
  // A zero unique number makes GetTempFileNameA create the file, so it is deleted again.
  DeleteFileA(probe);
  return true;
}

QuietStandardOutput::QuietStandardOutput() {
  std::fflush(stdout);
  int nowhere = _open("NUL", _O_WRONLY);
  if (nowhere < 0) return;
  saved_ = _dup(_fileno(stdout));
  // _dup2 returns 0 on success. On failure, the copy is closed and saved_ stays -1, so the
  // destructor does nothing.
  if (saved_ >= 0 && _dup2(nowhere, _fileno(stdout)) != 0) {
    _close(saved_);
    saved_ = -1;
  }
  _close(nowhere);
}

QuietStandardOutput::~QuietStandardOutput() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  _dup2(saved_, _fileno(stdout));
  _close(saved_);
}

// The client library on Windows connects to "localhost" over TCP unless a
// named pipe or shared memory is asked for, which velqreg never does.
bool LocalHostUsesSocket() { return false; }

std::vector<std::string> OptionFilePlaces() {
  std::vector<std::string> folders;
  char buffer[MAX_PATH];
  UINT length = GetSystemWindowsDirectoryA(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) folders.emplace_back(buffer, length);
  length = GetWindowsDirectoryA(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) folders.emplace_back(buffer, length);
  folders.emplace_back("C:");
  DWORD module = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (module > 0 && module < MAX_PATH) {
    std::string exe(buffer, module);
    size_t slash = exe.find_last_of("\\/");
    if (slash != std::string::npos) folders.push_back(exe.substr(0, slash));
  }
  const char* home = std::getenv("MARIADB_HOME");
  if (home == nullptr || home[0] == '\0') home = std::getenv("MYSQL_HOME");
  if (home != nullptr && home[0] != '\0') folders.emplace_back(home);
  std::vector<std::string> places;
  // A folder already listed is skipped, so a folder named by two sources yields its names once.
  // Each folder gives my.ini before my.cnf.
  for (size_t i = 0; i < folders.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j) seen = seen || folders[j] == folders[i];
    if (seen) continue;
    places.push_back(folders[i] + "\\my.ini");
    places.push_back(folders[i] + "\\my.cnf");
  }
  return places;
}

// The operating-system services velqlogin needs, behind one small boundary:
// login_platform_posix.cpp and login_platform_windows.cpp implement it.
#pragma once

#include <string>
#include <vector>

// Switches the echo of a console or terminal on standard input off.
// Returns true when standard input is one and its echo is off now (restore
// it with RestoreInputEcho), false when standard input is a pipe or a file.
bool HideInputEcho();
// Switches the echo back on after HideInputEcho returned true.
void RestoreInputEcho();

// Who a login file belongs to and who may read it. On POSIX systems the
// owner, the group and the permission bits; on Windows a file takes the
// permissions its folder passes on, and an object of this kind carries
// nothing (known stays false).
struct FileOwnership {
  bool known = false;
  long long user = -1;   // user id
  long long group = -1;  // group id
  unsigned mode = 0;     // permission bits (07777)
};

// The ownership of the file at path. Returns false when there is no file
// at path (or it cannot be looked at).
bool ReadFileOwnership(const std::string& path, FileOwnership& ownership);

// The ownership of a new login file: mode 0600 and, for a non-empty
// ownerText "USER[:GROUP]", that user and group (USER alone: the user's
// login group), looked up in the platform's user database; names or numeric
// ids. An empty ownerText leaves owner and group to the account that
// writes. Returns false with the reason in problem (also on Windows, which
// has no such owner for velqlogin to set).
bool NewFileOwnership(const std::string& ownerText, FileOwnership& ownership, std::string& problem);

// "owner velqrun:velqrun, mode 0600" for the file at path as it is now, or
// what the platform has instead.
std::string DescribeOwnership(const std::string& path);

// Creates a new file beside path (its name is path with a unique ending),
// gives it ownership (when known), writes content into it and makes sure it
// has reached the disk. Returns the new file's name, or an empty text with
// the reason in problem (then no file is left behind).
std::string WriteFileBeside(const std::string& path, const std::string& content, const FileOwnership& ownership,
                            std::string& problem);

// Moves from onto to, replacing a file at to in one step. Returns true, or
// false with the reason in problem.
bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& problem);

// Removes the file at path; a failure is ignored.
void RemoveFile(const std::string& path);

// The reason of the latest failing file call of this thread as text.
std::string LastFileError();

// Whether the account that runs velqlogin can append to the existing file
// at path. The file is opened for appending and closed again; nothing is
// written, so its content stays as it is. False with the reason in problem.
bool CanAppendTo(const std::string& path, std::string& problem);

// Whether the account can create a file in folder: a file of a name of its
// own is made there and removed again at once. False with the reason.
bool CanCreateIn(const std::string& folder, std::string& problem);

// While an object of this kind lives, what the process writes to standard
// output goes nowhere: the database layer's own messages do not mix with
// velqlogin's report.
class QuietStandardOutput {
 public:
  QuietStandardOutput();
  ~QuietStandardOutput();
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

// True when the client library reaches a server named "localhost" (or no
// host at all) through a local socket file rather than over TCP.
bool LocalHostUsesSocket();

// The option files the client library looks for in its standard places, in
// the order it reads them (later files win), whether they exist or not.
std::vector<std::string> OptionFilePlaces();

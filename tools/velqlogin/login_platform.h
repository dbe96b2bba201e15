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

// Creates a new file beside path (its name is path with a unique ending),
// writes content into it and makes sure it has reached the disk. Returns
// the new file's name, or an empty text with the reason in problem (then no
// file is left behind).
std::string WriteFileBeside(const std::string& path, const std::string& content, std::string& problem);

// Moves from onto to, replacing a file at to in one step. Returns true, or
// false with the reason in problem.
bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& problem);

// Removes the file at path; a failure is ignored.
void RemoveFile(const std::string& path);

// The reason of the latest failing file call of this thread as text.
std::string LastFileError();

// True when the client library reaches a server named "localhost" (or no
// host at all) through a local socket file rather than over TCP.
bool LocalHostUsesSocket();

// The option files the client library looks for in its standard places, in
// the order it reads them (later files win), whether they exist or not.
std::vector<std::string> OptionFilePlaces();

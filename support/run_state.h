// Process-wide state of one run. Run control sets it; the other subsystems
// read it (and the script engine also writes RunStatus). It lives on the
// ground floor so that every layer can read it without reaching upwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/string_list.h"

// The tool's own status numbers (the others come from the database client
// library, the socket layer and the terminal's replies).
inline constexpr int32_t kStatusNoSettings = 3;  // a settings section yields nothing
// A bad command line, an unknown mode, entry lists of unequal length, or an
// entry too long to be sent.
inline constexpr int32_t kStatusBadInput = 91;

// Longest accepted command-line texts, in bytes.
inline constexpr size_t kUserNameMax = 50;
inline constexpr size_t kTerminalNameMax = 255;
inline constexpr size_t kRunModeMax = 4;

extern std::string UserName;      // first argument, at most kUserNameMax characters
extern std::string TerminalName;  // second argument, at most kTerminalNameMax characters
extern std::string RunMode;       // third argument, upper-cased, at most kRunModeMax characters
extern bool DebugMode;            // on when the fourth argument is "/D" (any case)
extern std::string SchemaName;    // "Qxsystem", upper-cased by DbConnect
extern int32_t RunStatus;         // status of the latest step that reports one

// The three parallel entry lists: entry i of the three is one setting
// (type, name, value). A list that was never created is null and empty.
extern StringList* ValueList;
extern StringList* TypeList;
extern StringList* NameList;

/*
 * Defines the run's shared globals, starting empty, false, zero and with no entry lists.
 */
#include "support/run_state.h"

std::string UserName;
std::string TerminalName;
std::string RunMode;
bool DebugMode = false;
std::string SchemaName;
int32_t RunStatus = 0;

StringList* ValueList = nullptr;
StringList* TypeList = nullptr;
StringList* NameList = nullptr;

// Fills the three entry lists according to the run mode.
#pragma once

#include <cstdint>

// *GEN: general settings through the settings file and the database;
// *STO: the active location numbers. Returns 0 with ValueList, TypeList
// and NameList holding equally many entries, or the failing status.
int32_t LoadEntries();

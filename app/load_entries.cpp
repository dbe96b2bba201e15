/*
 * Fills ValueList, TypeList and NameList for the run mode. *GEN has each list built by its own
 * builder and then requires all three to hold the same count. *STO reads location numbers row by
 * row from the location cursor and appends one STRING entry per kept number. Any other mode is
 * refused with kStatusBadInput.
 */
#include "app/load_entries.h"

#include <cstdio>
#include <string>

#include "support/run_state.h"
#include "db/settings_lists.h"
#include "db/location_query.h"
#include "support/run_log.h"
#include "support/string_list.h"

namespace {

// Stops at the first builder that fails and returns its status, so later lists may stay unbuilt.
int32_t LoadGeneralSettings() {
  WriteLog(LogPath, "allgemeine Eintr\xE4ge (*GEN) :\n");
  int32_t status = BuildValueList();
  if (status != 0) return status;
  status = BuildTypeList();
  if (status != 0) return status;
  status = BuildNameList();
  if (status != 0) return status;
  int32_t values = ListCount(ValueList);
  // For example, 3 values, 3 types and 2 names fail this test, so the missing-parameter text is
  // logged and kStatusBadInput is returned.
  if (ListCount(TypeList) == values && ListCount(NameList) == values) return 0;
  const char* text = "\n FEHLENDER PARAMETER IN INI-DATEI !!\n";
  WriteLog(LogPath, text);
  if (DebugMode) std::fputs(text, stdout);
  return kStatusBadInput;
}

int32_t LoadLocations() {
  WriteLog(LogPath, "Standortnummern (*STO) :\n");
  int32_t status = StoOpen();
  if (status != 0) {
    LogMessage("Fehler beim \xD6" "ffnen Tab. Qxs113Sto: %d", status);
    std::fputs(MessageBuffer.c_str(), stdout);
    return status;
  }
  // The number rises only for kept rows, so skipped rows leave no gaps: kept numbers 12, 0, 7 give
  // StoNr1 and StoNr2.
  int entry = 1;
  std::string location;
  for (;;) {
    location.clear();
    status = StoFetch(location);
    if (status == kDbEndOfRows) {
      StoClose();
      return 0;
    }
    if (status != 0) {
      LogMessage("Fehler Lesen aus Tab. Qxs113Sto: %d", status);
      std::fputs(MessageBuffer.c_str(), stdout);
      return status;
    }
    // Only the last five characters of a location number are sent; a longer
    // number is read whole first so that these are its real last five.
    std::string value = location.size() > 5 ? location.substr(location.size() - 5) : location;
    // Only a value that is exactly "0" is skipped; "100000" becomes "00000" and is kept.
    if (value == "0") continue;
    const std::string name = "StoNr" + std::to_string(entry);
    ListAdd(&TypeList, "STRING");
    ListAdd(&NameList, name.c_str());
    ListAdd(&ValueList, value.c_str());
    ++entry;
  }
}

}  // namespace

int32_t LoadEntries() {
  if (RunMode == "*GEN") return LoadGeneralSettings();
  if (RunMode == "*STO") return LoadLocations();
  std::fputs("falscher Modus !!!\n", stdout);
  WriteLog(LogPath, "falscher Modus --> Abbruch");
  return kStatusBadInput;
}

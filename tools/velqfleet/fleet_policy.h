// How velqfleet judges an ended run: whether it ran at all (a database
// without a free connection is no fault of the terminal), whether its
// failure is worth another try, and how long to wait before that try.
#pragma once

#include <string>

#include "tools/velqfleet/fleet_report.h"

namespace fleet {

// Waits before a retry: kRetryBaseSeconds * 2^(retry-1), at most
// kRetryCapSeconds, each cut at random to between half and all of it.
inline constexpr double kRetryBaseSeconds = 1;
inline constexpr double kRetryCapSeconds = 30;
// A run that got no database connection is started again after a wait
// drawn from [kSlotWaitMinSeconds, kSlotWaitMaxSeconds); a terminal gives
// up after kSlotWaitLimitSeconds of such waits in all.
inline constexpr double kSlotWaitMinSeconds = 0.2;
inline constexpr double kSlotWaitMaxSeconds = 1.0;
inline constexpr double kSlotWaitLimitSeconds = 120;

enum class RunVerdict {
  kOk,          // ok (IsOk)
  kNoSlot,      // no database connection free: 1040 or 1203, nothing done
  kTransient,   // failed for a cause that may pass: worth a retry
  kPermanent,   // failed for a cause an operator must mend
};

// The database status in velqreg's line "Datenbankverbindung fehlgeschlagen,
// Fehler: N" (its last line when it could not connect), or 0.
int ConnectFailureStatus(const std::string& lastLine);

// The verdict on one run's result. Transient: the terminal refused the
// connection (10061), did not answer in time (10035, 10053, 10060) or
// reset or closed it (10052, 10054, 10058); the database could not be
// reached (2002, 2003) or went away (2006, 2013, 2055), at the connect or
// during the run; --timeout ended the run. Everything else is permanent: a
// refused login, an unexpected reply, a name that does not resolve, a
// refused database login, a missing row or right, a bad settings file.
RunVerdict JudgeRun(const TerminalResult& result);

// The wait before retry number retry (1 for the first), with random in
// [0, 1): between half and all of min(cap, base * 2^(retry-1)).
double RetryWaitSeconds(int retry, double random);

// A wait before a start again after no free slot, with random in [0, 1).
double SlotWaitSeconds(double random);

// A file name for a terminal's name: letters (lower case), digits, '.',
// '-' and '_' as they are, every other byte (and a leading '.') as %HH,
// so two names that are one terminal share the file and no name leaves
// the folder.
std::string SafeFileName(const std::string& terminal);

}  // namespace fleet

#include "tools/velqfleet/fleet_policy.h"

#include <cmath>
#include <cstdlib>

namespace fleet {

namespace {

// MariaDB's numbers.
constexpr int kTooManyConnections = 1040;
constexpr int kUserConnectionLimit = 1203;
constexpr int kClientSocketError = 2002;
constexpr int kClientHostError = 2003;
constexpr int kServerGone = 2006;
constexpr int kServerLost = 2013;
constexpr int kServerLostExtended = 2055;

bool DatabaseUnreachable(int status) {
  return status == kClientSocketError || status == kClientHostError || status == kServerGone ||
         status == kServerLost || status == kServerLostExtended;
}

// The terminal's numbers (as the row records them).
bool TerminalTransient(int64_t status) {
  switch (status) {
    case 10035:  // a read or connect still pending when the time ran out
    case 10052:  // network dropped the connection
    case 10053:  // the connect's time ran out
    case 10054:  // reset by the terminal
    case 10058:  // the terminal closed its side
    case 10060:  // timed out
    case 10061:  // refused
      return true;
    default:
      return false;
  }
}

// velqreg's exit status for a database status (its low 8 bits).
int ExitFor(int status) { return status & 0xFF; }

}  // namespace

int ConnectFailureStatus(const std::string& lastLine) {
  static const std::string kPrefix = "Datenbankverbindung fehlgeschlagen, Fehler: ";
  if (lastLine.compare(0, kPrefix.size(), kPrefix) != 0) return 0;
  std::string number = lastLine.substr(kPrefix.size());
  if (number.empty() || number.size() > 9) return 0;
  for (char c : number) {
    if (c < '0' || c > '9') return 0;
  }
  return std::atoi(number.c_str());
}

RunVerdict JudgeRun(const TerminalResult& r) {
  if (IsOk(r)) return RunVerdict::kOk;
  if (!r.started) return RunVerdict::kPermanent;
  if (r.timedOut) return RunVerdict::kTransient;
  if (!r.exited) return RunVerdict::kPermanent;
  int connect = ConnectFailureStatus(r.lastLine);
  if (connect != 0 && r.exitStatus == ExitFor(connect)) {
    if (connect == kTooManyConnections || connect == kUserConnectionLimit) return RunVerdict::kNoSlot;
    return DatabaseUnreachable(connect) ? RunVerdict::kTransient : RunVerdict::kPermanent;
  }
  // The connection lost during the run and not made good: velqreg exits
  // with that status (2055's low bits are too common to tell).
  if (r.exitStatus == ExitFor(kServerGone) || r.exitStatus == ExitFor(kServerLost)) {
    return RunVerdict::kTransient;
  }
  if (r.exitStatus != 0 || r.row.kind != RowKind::kFound || r.row.dstNull) {
    return RunVerdict::kPermanent;
  }
  // Exit 0 with a status in the row: the terminal's or the database's
  // number (a lost connection made good records the lost number).
  if (TerminalTransient(r.row.dst)) return RunVerdict::kTransient;
  if (r.row.dst <= 0x7FFFFFFF && DatabaseUnreachable(static_cast<int>(r.row.dst))) {
    return RunVerdict::kTransient;
  }
  return RunVerdict::kPermanent;
}

double RetryWaitSeconds(int retry, double random) {
  if (retry < 1) retry = 1;
  double full = kRetryCapSeconds;
  if (retry < 30) full = std::fmin(kRetryCapSeconds, kRetryBaseSeconds * std::ldexp(1.0, retry - 1));
  if (random < 0) random = 0;
  if (random >= 1) random = 0.999999;
  return full * (0.5 + 0.5 * random);
}

double SlotWaitSeconds(double random) {
  if (random < 0) random = 0;
  if (random >= 1) random = 0.999999;
  return kSlotWaitMinSeconds + (kSlotWaitMaxSeconds - kSlotWaitMinSeconds) * random;
}

std::string SafeFileName(const std::string& terminal) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < terminal.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(terminal[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 (c == '.' && i > 0) || (c >= 'A' && c <= 'Z');
    if (plain) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

}  // namespace fleet

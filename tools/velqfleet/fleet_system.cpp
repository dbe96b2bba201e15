/*
 * Looks up a program in the folders of PATH, using the platform's separator, folder rule and
 * executable test, and reads environment variables as strings.
 */
#include "tools/velqfleet/fleet_system.h"

#include <cstdlib>

namespace fleet {

std::string FindOnPath(const std::string& name) {
  // An unset PATH finds nothing; a set but empty one is still searched as a single empty folder.
  if (std::getenv("PATH") == nullptr) return "";
  const std::string path = EnvironmentValue("PATH");
  size_t from = 0;
  for (;;) {
    size_t end = path.find(kPathListSeparator, from);
    std::string candidate =
        ProgramInFolder(path.substr(from, end == std::string::npos ? std::string::npos : end - from), name);
    if (!candidate.empty() && IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return "";
    from = end + 1;
  }
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace fleet

#include <cstdio>
#include <cstring>

#include "app/run.h"

int main(int argc, char** argv) {
  // "velqreg --version" alone names the version and ends; it touches neither
  // the run log nor the database.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("velqreg %s\n", VELQ_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return RunVelqreg(argc, argv);
}

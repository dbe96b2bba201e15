// One writer of the run log, started several times at once by the parallel
// writers test: waits for the named event that releases every writer, then
// appends its records to the log.
//   log_writer LOG BACKUP WRITER RECORDS EVENT
#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/run_log.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  LogPath = argv[1];
  LogBackupPath = argv[2];
  const std::string writer = argv[3];
  const int records = std::atoi(argv[4]);
  HANDLE gate = OpenEventA(SYNCHRONIZE, FALSE, argv[5]);
  if (gate == nullptr) return 3;
  DWORD waited = WaitForSingleObject(gate, 60000);
  CloseHandle(gate);
  if (waited != WAIT_OBJECT_0) return 4;
  for (int r = 0; r < records; ++r) {
    std::string record = "writer " + writer + " record " + std::to_string(r) + std::string(40, '.');
    WriteLog(LogPath, record.c_str());
  }
  return 0;
}

// --log-dir: each terminal's run-log records in a file of its own.
//
// velqreg writes its records to ../../Orvantis_php/log/VelqLog.txt from its
// working folder and reads its login from ../../Files/Orvantis.Ini. With a
// log folder, each run gets a working folder of its own,
//   DIR/.runs/NAME/run/run, with DIR/.runs/NAME/Files a link to the real
//   Files folder and DIR/.runs/NAME/Orvantis_php/log a folder of its own,
// so velqreg, unchanged, writes exactly its own records into a file of its
// run. While the run goes, velqfleet takes the complete records from that
// file (whole lines, as velqreg appended them) and appends them to
// DIR/NAME.log and, through the same append and rotation as velqreg's, to
// the shared run log (where, as without a log folder, the records of runs
// going at once interleave). After the run the rest goes the same way and the
// run's folder is removed. A velqfleet that is killed leaves the folders of
// the runs that were going under DIR/.runs, holding the records the shared
// log has not got; the next velqfleet with that DIR passes them on before
// it runs that terminal again.
#pragma once

#include <cstdint>
#include <string>

namespace fleet {

class RunTranscript {
 public:
  RunTranscript(std::string logDir, std::string filesFolder, const std::string& terminal);
  ~RunTranscript() = default;
  RunTranscript(const RunTranscript&) = delete;
  RunTranscript& operator=(const RunTranscript&) = delete;

  // Passes on what an earlier run left, then makes the run's folders.
  // Returns an empty text or why they cannot be made.
  std::string Prepare();
  // The working folder for the run.
  std::string WorkingFolder() const;
  // Passes on the complete records written since the last call.
  void Forward();
  // Passes on the rest and removes the run's folders.
  void Finish();
  // DIR/NAME.log
  std::string TranscriptPath() const;

 private:
  void Pass(bool all);

  std::string logDir_;
  std::string filesFolder_;
  std::string runRoot_;
  std::string name_;
  uint64_t offset_ = 0;
};

}  // namespace fleet

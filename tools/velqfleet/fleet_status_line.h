// Standard error while a fleet runs: messages, and the progress line when it
// is shown. A message first clears the progress line and the line is drawn
// again at the next Show, so the two never mix.
#pragma once

#include <string>

#include "tools/velqfleet/fleet_report.h"

namespace fleet {

class StatusLine {
 public:
  // shown: whether Show draws the progress line at all.
  explicit StatusLine(bool shown) : shown_(shown) {}
  ~StatusLine() { Clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Writes text (whole lines) after clearing the progress line.
  void Message(const std::string& text);
  // Draws the progress line in place of the last one (when it is shown).
  void Show(const Progress& progress);
  // Erases the progress line if it is drawn.
  void Clear();

 private:
  bool shown_;
  bool drawn_ = false;
};

}  // namespace fleet

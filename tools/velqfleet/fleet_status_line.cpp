#include "tools/velqfleet/fleet_status_line.h"

#include <cstdio>

namespace fleet {

void StatusLine::Message(const std::string& text) {
  Clear();
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void StatusLine::Show(const Progress& progress) {
  if (!shown_) return;
  // Back to the line's start, the line, the rest of the old one erased.
  std::fputs("\r", stderr);
  std::fputs(FormatProgress(progress).c_str(), stderr);
  std::fputs("\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void StatusLine::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace fleet

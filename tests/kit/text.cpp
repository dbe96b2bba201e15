/*
 * Builds test input text and splits output into lines, working byte by byte with LF as the only
 * line end.
 */
#include "tests/kit/text.h"

std::string Repeat(char c, size_t count) { return std::string(count, c); }

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Moving past the LF means a final LF adds no empty last line: "a\nb\n" gives {"a", "b"}, and
    // a CR before an LF stays in the line.
    start = end + 1;
  }
  return lines;
}

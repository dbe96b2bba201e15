// Small text helpers for building test inputs and reading test outputs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// count copies of c.
std::string Repeat(char c, size_t count);

// text with a CR put before every LF.
std::string WithCrLf(const std::string& text);

// The lines of text, split at LF and without it; a last line without LF
// counts too, and an empty text has no lines.
std::vector<std::string> SplitLines(const std::string& text);

// Reading a previous velqfleet result back: the terminals to run again.
#pragma once

#include <string>
#include <vector>

namespace fleet {

// The terminals of a result that were not "ok" there, in the result's
// order. text is the result table (tab-separated, its header first) or the
// JSON document, told apart by content: a document whose first byte other
// than blanks and line ends is '{' is JSON. Names come back as the bytes
// velqreg gets (the table's escapes undone; JSON's UTF-8 turned back into
// Latin-1). Returns an empty text, or why text is no result.
std::string FailedTerminals(const std::string& text, std::vector<std::string>& names);

}  // namespace fleet

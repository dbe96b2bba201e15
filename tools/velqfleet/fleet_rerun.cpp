/*
 * Turns a previous velqfleet result, either its tab-separated table or its JSON document, into the
 * names of the terminals whose result was not "ok". FailedTerminals picks the reader by the first
 * non-blank byte. A '{' sends the text through JsonReader; anything else goes through FromTable,
 * which cuts lines into fields with Split and undoes each name's escapes with Unescape. Both
 * readers append to the caller's vector in document order and report a problem as a non-empty
 * message. FailedTerminals then empties the vector, so a caller gets either the whole list or no
 * names.
 */
#include "tools/velqfleet/fleet_rerun.h"

#include <cstdint>

namespace fleet {

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character; callers treat a
// negative value as a broken escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A table field with its escapes undone; false for a broken escape.
bool Unescape(const std::string& field, std::string& out) {
  out.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    // A backslash as the last character has nothing to escape, so the field is refused.
    if (++i >= field.size()) return false;
    switch (field[i]) {
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        // i is at the 'x', so both digits need i+1 and i+2 inside the field, which means i + 2
        // must be below the size.
        if (i + 2 >= field.size()) return false;
        int high = HexValue(field[i + 1]);
        int low = HexValue(field[i + 2]);
        if (high < 0 || low < 0) return false;
        // Example: \x7e gives 7*16+14 = 126. i then skips the two digits, so the loop's ++i lands
        // after them.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      // Any other escaped character, such as \q, makes the field broken.
      default: return false;
    }
  }
  return true;
}

// Splits at every separator and keeps empty fields: "a\t\tb" gives three fields, "" gives one
// empty field, and a trailing separator adds an empty last field.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    size_t at = line.find(separator, from);
    fields.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return fields;
    from = at + 1;
  }
}

// Reads the table line by line and appends each non-ok name. It returns an empty text, or the
// reason the text is no result. Only the header's column names are checked; a data line needs just
// a name and a result field, and any further fields are ignored.
std::string FromTable(const std::string& text, std::vector<std::string>& names) {
  size_t from = 0;
  size_t lineNumber = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // The last line may lack its line end. After a final '\n', from passes the size and the loop
    // stops without an extra empty line.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    from = end + 1;
    ++lineNumber;
    // Dropping one trailing CR lets CR LF line ends read the same as LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields = Split(line, '\t');
    if (lineNumber == 1) {
      // The header must start with the columns terminal and result; more columns after them are
      // allowed.
      if (fields.size() < 2 || fields[0] != "terminal" || fields[1] != "result") {
        return "the first line is not the header of a velqfleet result";
      }
      continue;
    }
    // Blank lines are skipped only after the header, so a blank first line still fails the header
    // check.
    if (line.empty()) continue;
    std::string name;
    if (fields.size() < 2 || !Unescape(fields[0], name) || name.empty()) {
      return "line " + std::to_string(lineNumber) + " is not a result line";
    }
    // The result field is compared as written, without undoing escapes. A line such as "t\tok\t0"
    // adds nothing.
    if (fields[1] != "ok") names.push_back(name);
  }
  // Only an empty text leaves lineNumber at 0; a text of blanks fails the header check instead.
  if (lineNumber == 0) return "the result is empty";
  return "";
}

// A small JSON reader, enough for velqfleet's own document: values are
// parsed in full and checked; the terminals' "terminal" and "result"
// members are kept.
class JsonReader {
 public:
  // text_ is a reference, so the text must outlive the reader. at_ is never reset, so a second
  // Read would start at the end.
  explicit JsonReader(const std::string& text) : text_(text) {}

  std::string Read(std::vector<std::string>& names) {
    Blanks();
    // The document itself must be an object. A nested failure has already left its message in
    // error_; the generic text covers the case where none was recorded.
    if (!Object(0, names)) return error_.empty() ? "not valid JSON" : error_;
    Blanks();
    // Only blanks may follow the closing brace, so "{...} x" is refused.
    if (at_ != text_.size()) return "text after the JSON document";
    // A top-level object without a "terminals" member is refused even when it is otherwise valid
    // JSON. A second such member would add its names as well.
    if (!sawTerminals_) return "the JSON document has no \"terminals\" list";
    return "";
  }

 private:
  void Blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Take(char c) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Fail(const std::string& why) {
    // Keeps only the first failure, with the byte offset where reading stood, so outer callers
    // that fail in turn do not overwrite the inner cause.
    if (error_.empty()) error_ = why + " (at byte " + std::to_string(at_) + ")";
    return false;
  }
  static void Latin1(uint32_t code, std::string& out, bool& narrow) {
    // A code point above 0xFF does not fit in one Latin-1 byte. A '?' holds its place, and narrow
    // makes String fail once the text has ended.
    if (code > 0xFF) {
      narrow = false;
      code = '?';
    }
    out.push_back(static_cast<char>(code));
  }
  // A string, its UTF-8 and escapes turned into Latin-1 bytes.
  bool String(std::string& out) {
    Blanks();
    out.clear();
    if (at_ >= text_.size() || text_[at_] != '"') return Fail("a text was expected");
    ++at_;
    bool narrow = true;
    while (at_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') {
        // A text that needed any replacement is refused as a whole, but only after it has been
        // read up to its closing quote.
        if (!narrow) return Fail("a character beyond Latin-1 in a text");
        return true;
      }
      // JSON requires raw bytes below 0x20 to be escaped, so they are refused.
      if (c < 0x20) return Fail("a control byte in a text");
      if (c == '\\') {
        if (at_ >= text_.size()) break;
        char e = text_[at_++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            // Four hex digits must follow. Surrogate pairs are not combined, and any value above
            // 0xFF is refused through Latin1.
            if (at_ + 4 > text_.size()) return Fail("a short \\u escape");
            uint32_t code = 0;
            for (int k = 0; k < 4; ++k) {
              int v = HexValue(text_[at_++]);
              if (v < 0) return Fail("a bad \\u escape");
              code = code * 16 + static_cast<uint32_t>(v);
            }
            Latin1(code, out, narrow);
            break;
          }
          default: return Fail("a bad escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        continue;
      }
      // UTF-8: the lead byte tells the length.
      int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
      if (more < 0) return Fail("a text that is not UTF-8");
      // The mask keeps the lead byte's payload bits: 0x1F for one more byte, 0x0F for two, 0x07
      // for three. Example: C3 A4 gives (0x03 << 6) | 0x24 = 0xE4.
      uint32_t code = c & (0x3F >> more);
      for (int k = 0; k < more; ++k) {
        if (at_ >= text_.size()) return Fail("a text that is not UTF-8");
        unsigned char next = static_cast<unsigned char>(text_[at_++]);
        if ((next & 0xC0) != 0x80) return Fail("a text that is not UTF-8");
        code = (code << 6) | (next & 0x3F);
      }
      Latin1(code, out, narrow);
    }
    return Fail("a text without its end");
  }
  bool Literal(const char* word) {
    Blanks();
    std::string w = word;
    if (text_.compare(at_, w.size(), w) != 0) return Fail("a value was expected");
    at_ += w.size();
    return true;
  }
  bool Number() {
    Blanks();
    size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // Takes a run of digits, dots, exponent letters and signs; the number's value is not kept.
    while (at_ < text_.size() && ((text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '.' ||
                                  text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' ||
                                  text_[at_] == '-')) {
      ++at_;
    }
    return at_ > start ? true : Fail("a value was expected");
  }
  // Any value; depth 0 is the document, 1 the terminals list's members.
  bool Value(int depth, std::vector<std::string>& names, bool terminalsList) {
    Blanks();
    if (at_ >= text_.size()) return Fail("the document ends early");
    char c = text_[at_];
    // Depth is checked before any bracket is consumed, which bounds how deep Value and Object
    // recurse into each other.
    if (depth > 32) return Fail("nested too deep");
    if (c == '{') return Object(depth, names);
    if (c == '[') {
      ++at_;
      if (Take(']')) return true;
      do {
        // Each member of the terminals list must be a terminal object, and its non-ok name goes
        // straight into names in list order.
        if (terminalsList) {
          std::string name;
          std::string result;
          if (!TerminalObject(name, result)) return false;
          if (result != "ok") names.push_back(name);
        } else if (!Value(depth + 1, names, false)) {
          return false;
        }
      } while (Take(','));
      return Take(']') ? true : Fail("',' or ']' was expected");
    }
    if (c == '"') {
      std::string ignored;
      return String(ignored);
    }
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return Number();
  }
  bool Object(int depth, std::vector<std::string>& names) {
    if (!Take('{')) return Fail("'{' was expected");
    if (Take('}')) return true;
    do {
      std::string key;
      if (!String(key)) return false;
      if (!Take(':')) return Fail("':' was expected");
      // Only the top-level object's "terminals" key counts; the same key inside nested objects is
      // read as an ordinary value.
      bool terminals = depth == 0 && key == "terminals";
      if (terminals) {
        Blanks();
        // Checked here so that a "terminals" member holding an object or a scalar is refused
        // rather than read as an ordinary value.
        if (at_ >= text_.size() || text_[at_] != '[') return Fail("\"terminals\" is not a list");
        sawTerminals_ = true;
      }
      if (!Value(depth + 1, names, terminals)) return false;
    } while (Take(','));
    return Take('}') ? true : Fail("',' or '}' was expected");
  }
  // Reads one member of the terminals list. Keys may come in any order, and unknown keys are
  // checked and skipped. A repeated "terminal" or "result" key keeps its last value, since String
  // clears its output first.
  bool TerminalObject(std::string& name, std::string& result) {
    if (!Take('{')) return Fail("a terminal's object was expected");
    bool haveName = false;
    bool haveResult = false;
    if (!Take('}')) {
      do {
        std::string key;
        if (!String(key)) return false;
        if (!Take(':')) return Fail("':' was expected");
        Blanks();
        if (key == "terminal") {
          if (!String(name)) return false;
          haveName = true;
        } else if (key == "result") {
          if (!String(result)) return false;
          haveResult = true;
        } else {
          std::vector<std::string> none;
          // Unknown values are checked into a throwaway vector with terminalsList false, so
          // nothing nested inside them can add names.
          if (!Value(2, none, false)) return false;
        }
      } while (Take(','));
      if (!Take('}')) return Fail("',' or '}' was expected");
    }
    // Both keys are required and the name must be non-empty. The result may be any text, and only
    // "ok" keeps the terminal off the list.
    if (!haveName || name.empty() || !haveResult) {
      return Fail("a terminal without \"terminal\" or \"result\"");
    }
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
  bool sawTerminals_ = false;
  std::string error_;
};

}  // namespace

// Only the first non-blank byte decides the format. Leading blanks are skipped for the check but
// stay in the text handed to the reader.
std::string FailedTerminals(const std::string& text, std::vector<std::string>& names) {
  names.clear();
  size_t first = text.find_first_not_of(" \t\r\n");
  std::string why;
  if (first != std::string::npos && text[first] == '{') {
    why = JsonReader(text).Read(names);
  } else {
    why = FromTable(text, names);
  }
  // A failed read may already have appended names, so they are dropped to never return a partial
  // list.
  if (!why.empty()) names.clear();
  return why;
}

}  // namespace fleet

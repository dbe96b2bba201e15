/*
 * Implements the heap-backed string list and the in-place text helpers with malloc, realloc and
 * free, so every list and string it hands out is released with free, as ListFree does. ListAdd
 * creates the list lazily through the caller's holder pointer; the helpers edit the caller's
 * buffer and return it.
 */
#include "support/string_list.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int32_t kGrowth = 10;
constexpr size_t kSpareBytes = 10;  // terminator and 9 spare characters

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
}  // namespace

int ListAdd(StringList** list, const char* text) {
  // The string's block comes first, so that a failure leaves the list
  // exactly as it was, or absent when it was about to be created.
  size_t length = std::strlen(text);
  // kSpareBytes extra leave room for extension in place; copying length+1 bytes brings the
  // terminator along.
  auto* block = static_cast<char*>(std::malloc(length + kSpareBytes));
  if (block == nullptr) return 0;
  std::memcpy(block, text, length + 1);
  if (*list == nullptr) {
    auto* fresh = static_cast<StringList*>(std::malloc(sizeof(StringList)));
    char** items = static_cast<char**>(std::malloc(sizeof(char*) * kGrowth));
    if (fresh == nullptr || items == nullptr) {
      std::free(fresh);
      std::free(items);
      std::free(block);
      return 0;
    }
    fresh->items = items;
    fresh->count = 0;
    fresh->capacity = kGrowth;
    *list = fresh;
  }
  StringList* l = *list;
  // A full list grows by kGrowth slots: the eleventh add raises capacity from 10 to 20. If that
  // fails, the old items stay valid and the new string is dropped.
  if (l->count == l->capacity) {
    auto* grown = static_cast<char**>(
        std::realloc(l->items, sizeof(char*) * static_cast<size_t>(l->capacity + kGrowth)));
    if (grown == nullptr) {
      std::free(block);
      return 0;
    }
    l->items = grown;
    l->capacity += kGrowth;
  }
  l->items[l->count] = block;
  l->count += 1;
  return 1;
}

int ListFree(StringList** list) {
  if (*list == nullptr) return 0;
  StringList* l = *list;
  for (int32_t i = 0; i < l->count; ++i) std::free(l->items[i]);
  std::free(l->items);
  std::free(l);
  *list = nullptr;
  return 0;
}

char* TrimRight(char* text) {
  size_t length = std::strlen(text);
  size_t end = length;
  while (end > 0 && IsBlankOrTab(text[end - 1])) --end;
  // A text made only of blanks and tabs is left as it was; "  ab  " becomes "  ab".
  if (end > 0) text[end] = '\0';
  return text;
}

char* Trim(char* text) {
  size_t end = std::strlen(text);
  while (end > 0 && IsBlankOrTab(text[end - 1])) --end;
  text[end] = '\0';
  if (end == 0) return text;
  size_t lead = 0;
  while (IsBlankOrTab(text[lead])) ++lead;
  // Moving end-lead+1 bytes carries the terminator: "  ab " gives end 4 and lead 2, so "ab" and
  // its NUL move to the front.
  if (lead > 0) std::memmove(text, text + lead, end - lead + 1);
  return text;
}

char* StrUpper(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

void SubString(const char* source, int start, int length, char* dest) {
  int sourceLength = static_cast<int>(std::strlen(source));
  // Length 0 means the rest: "ABCDEF" from start 2 gives length 4, so "CDEF".
  if (length == 0) length = sourceLength - start;
  if (length < 1) {
    dest[0] = '\0';
    return;
  }
  int copied = 0;
  while (copied < length && start + copied < sourceLength) {
    dest[copied] = source[start + copied];
    ++copied;
  }
  dest[copied] = '\0';
}

int FindNthChar(const char* text, int ch, int n) {
  if (text[0] == '\0' || n < 1) return -1;
  const char wanted = static_cast<char>(ch & 0xFF);
  int seen = 0;
  int latest = -1;
  for (int i = 0; text[i] != '\0'; ++i) {
    if (text[i] == wanted) {
      ++seen;
      latest = i;
      if (seen == n) return i;
    }
  }
  // With fewer than n hits the last one is returned: in "a,b,c" the comma with n 5 gives 3.
  return latest;
}

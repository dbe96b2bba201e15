/*
 * Creates and removes temporary folders and wraps std::filesystem and file streams in small
 * helpers. Their failures come back as an empty result or false, not as exceptions; only the
 * TempDir constructor throws.
 */
#include "tests/kit/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/kit/text.h"

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "velqtest.XXXXXX").string();
  // mkdtemp fills in the six X characters in place and creates the folder, so the name is unique
  // when it returns.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A destructor must not throw, so removal errors are dropped.
  fs::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& relative) const { return path_ + "/" + relative; }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file reads the same as an empty one.
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> ReadFileLines(const std::string& path) {
  return SplitLines(ReadFileBytes(path));
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  std::error_code ignored;
  // A parent folder that cannot be made is not reported here; opening the file then fails instead.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

bool MakeDirs(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return !error;
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // With an error code, a missing folder gives an empty list instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

/*
 * Sets up the test process's single database connection on first use and provides the helpers the
 * database tests share. Setup builds a run root, writes a login file for the test DB_SYSTEM,
 * changes into the work directory and connects with DbConnect; later calls return the stored
 * outcome without connecting again. RunProbe starts the probe program as a child process with the
 * test server's port in its environment. ProbeValue reads back the name=value lines the probe
 * writes to stderr. WriteRawLoginFile writes the four login values, enciphered, in the login
 * file's layout.
 */
#include "db/db_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>


#include <cstdio>
#include <cstring>

#include "support/run_state.h"
#include "config/blowfish.h"
#include "config/login_file.h"
#include "db/db_connection.h"
#include "support/run_log.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/test_db.h"

namespace {

struct ProcessSetup {
  TempDir root;
  std::string work;
  int status = -1;
};

// Made once per process; its run root is removed when the process ends.
ProcessSetup& Setup() {
  static ProcessSetup setup;
  // done is set before any step runs, so a failed setup is not tried again, and status stays -1
  // unless DbConnect is reached.
  static bool done = false;
  if (done) return setup;
  done = true;
  UseTestDbPort();
  setup.work = MakeRunRoot(setup.root.path());
  if (!WriteTestLoginFile(setup.root.path(), kTestDbSystem)) return setup;
  // The work folder becomes the working directory, which is where the ./ path of SettingsFileName
  // points.
  if (chdir(setup.work.c_str()) != 0) {
    ADD_FAILURE() << "cannot change into " << setup.work;
    return setup;
  }
  LogPath = kLogPathText;
  LogBackupPath = kLogBackupPathText;
  // DbConnect upper-cases this to QXSYSTEM.
  SchemaName = "Qxsystem";
  setup.status = DbConnect();
  return setup;
}

}  // namespace

int ConnectTestProcess() {
  if (!RequireTestDb()) return -1;
  return Setup().status;
}

const std::string& TestRunRoot() { return Setup().root.path(); }
const std::string& TestWorkDir() { return Setup().work; }

std::string TestLogPath() { return TestRunRoot() + "/Orvantis_php/log/VelqLog.txt"; }

ProcessResult RunProbe(const std::vector<std::string>& args, const std::string& workDir,
                       const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argv = {VELQ_DB_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.workingDir = workDir;
  options.env.emplace_back("MYSQL_TCP_PORT", std::to_string(TestDbPort()));
  options.env.insert(options.env.end(), env.begin(), env.end());  // set later, so they win
  options.timeLimitSeconds = 60;
  return RunProcess(argv, options);
}

std::string ProbeValue(const ProcessResult& result, const std::string& name) {
  std::string key = name + "=";
  size_t at = 0;
  // Each line is checked for name= at its start. With err "connect=0\nschema=QXSYSTEM\n" and the
  // name schema, the result is QXSYSTEM; a name that is not found gives ?.
  while (at < result.err.size()) {
    size_t end = result.err.find('\n', at);
    if (end == std::string::npos) end = result.err.size();
    if (result.err.compare(at, key.size(), key) == 0) {
      return result.err.substr(at + key.size(), end - at - key.size());
    }
    at = end + 1;
  }
  return "?";
}

namespace {

// Blowfish ciphertext of text (zero-padded to whole blocks) in upper-case
// hex, in the byte order the login file uses.
std::string EncryptLoginText(const std::string& text) {
  std::string plain = text;
  // This always adds at least one zero byte: 5 characters become 8, 8 become 16, and an empty text
  // becomes 8.
  plain.resize((plain.size() + 8) / 8 * 8, '\0');
  BfState state;
  BfInit(state, reinterpret_cast<const unsigned char*>(kLoginCipherKey), std::strlen(kLoginCipherKey));
  std::string hex;
  auto byteAt = [&plain](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(plain[i])); };
  for (size_t block = 0; block < plain.size(); block += 8) {
    uint32_t halves[2];
    for (int h = 0; h < 2; ++h) {
      size_t at = block + 4 * static_cast<size_t>(h);
      // Each half takes its four bytes low byte first, and the loop below writes its hex digits in
      // that same order.
      halves[h] = byteAt(at) | byteAt(at + 1) << 8 | byteAt(at + 2) << 16 | byteAt(at + 3) << 24;
    }
    BfEncrypt(state, halves[0], halves[1]);
    for (uint32_t half : halves) {
      for (int b = 0; b < 4; ++b) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", (half >> (8 * b)) & 0xFFu);
        hex += digits;
      }
    }
  }
  BfWipe(state);
  return hex;
}

}  // namespace

bool WriteRawLoginFile(const std::string& path, const std::string& user,
                       const std::string& password, const std::string& dbSystem,
                       const std::string& net8) {
  const std::pair<const char*, const std::string*> entries[] = {
      {"LOGIN", &user}, {"PASS", &password}, {"DB_SYSTEM", &dbSystem}, {"NET8", &net8}};
  std::string content;
  int number = 0;
  for (const auto& [key, value] : entries) {
    // Each value is a test;KEY; line followed by its numbered line, with the numbers running 1 to
    // 4 in the order LOGIN, PASS, DB_SYSTEM, NET8.
    content += std::string("test;") + key + ";\n";
    content += std::to_string(++number) + ";" + key + ";" + EncryptLoginText(*value) + "\n";
  }
  return WriteFileBytes(path, content);
}

// Encrypted login file: two-line entries (header line, value line) whose
// values are Blowfish ciphertext in upper-case hex.
#pragma once

#include <cstdint>
#include <string>

// Location of the login file, relative to the working directory.
inline constexpr const char* kLoginFilePath = "../../Files/Orvantis.Ini";

// The key text the values are encrypted with.
inline constexpr const char* kLoginCipherKey = "QUARNEL";

// What velqreg uses of two values: DB_SYSTEM is cut to kDbSystemMax
// characters; a NET8 value longer than kNet8Max is not used as the host.
inline constexpr size_t kDbSystemMax = 40;
inline constexpr size_t kNet8Max = 41;
// The longest value a value line carries: 200 hex characters hold 12
// blocks of 8 bytes.
inline constexpr size_t kLoginValueMax = 96;

// Width of the working fields (section text, key text, value text).
inline constexpr size_t kLoginFieldWidth = 200;

// Decrypted value of the latest lookup; empty when the file could not be
// opened or no entry matched. Cleared at the start of every lookup.
extern std::string LoginValue;

// Looks up the first entry whose section text equals section, or whose key
// text equals key, or whose entry number equals number, in the file at path,
// and leaves its decrypted value (up to its first zero byte) in LoginValue.
void ReadLoginValue(const char* section, const char* key, int32_t number, const char* path);

// The two lines of one entry as the reader takes them: "section;key;" and
// "number;key;<value encrypted with kLoginCipherKey, in hex>", each ending
// in LF.
std::string FormatLoginEntry(const char* section, int number, const char* key,
                             const std::string& value);

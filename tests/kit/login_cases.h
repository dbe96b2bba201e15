// Logins that velqlogin writes and must read back unchanged: the longest
// values, whole cipher blocks, Latin-1 bytes and the file's separators, and
// the ways a password line can end. Shared by the tests of velqlogin on
// every platform.
#pragma once

#include <string>
#include <vector>

struct LoginCase {
  const char* name;
  std::string user;
  std::string passwordInput;  // standard input as given
  std::string password;       // the password it stands for
  std::string dbSystem;
  std::string net8;
};

inline std::vector<LoginCase> LoginRoundTripCases() {
  return {
      {"plain", "qxuser", "s3cret\n", "s3cret", "PROD", "db.example.test"},
      {"longest values", std::string(96, 'u'), std::string(95, 'p') + "!\n", std::string(95, 'p') + "!",
       std::string(40, 'D'), std::string(41, 'n')},
      {"whole blocks", "exactly8", "sixteen-chars-pw\n", "sixteen-chars-pw", "ABCDEFGH", "127.0.0.1"},
      {"Latin-1 bytes and separators", "m\xFCller;=", "P\xE4ss \xD6l;x=1\t \n", "P\xE4ss \xD6l;x=1\t ",
       "S\xDC" "D", "h\xF6st"},
      {"CR LF line end, further lines ignored", "u", "pw\r\nsecond line\r\n", "pw", "DB", "host"},
      {"no line end at all", "u", "pw-without-lf", "pw-without-lf", "DB", "host"},
      {"empty user, password and host", "", "\n", "", "DB", ""},
  };
}

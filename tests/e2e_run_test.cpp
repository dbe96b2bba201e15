// velqreg end to end: command line, *GEN settings and the terminal outcomes,
// each run as a process against the private database and a velqterm on its
// own loopback address 127.0.1.N:5010.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/process.h"
#include "tests/kit/test_db.h"
#include "tests/kit/velqreg_run.h"

namespace {

const std::string kGenLog = "allgemeine Eintr\xE4ge (*GEN) :\n\n";

// Three values, the middle one a NULL column, which goes out as 0.
const std::string kThreeSettings =
    "[REGVAL]\n"
    "SQL001=SELECT 'a', NULL, 'c'\n"
    "[TYPE]\n"
    "TYP001=\"A\",\"B\",\"C\"\n"
    "[NAME]\n"
    "NAM001=\"X\",\"Y\",\"Z\"\n";
const std::vector<std::string> kThreeLines = {"UPDSYSDB 346e 5 A X a", "UPDSYSDB 8ba 5 B Y 0",
                                              "UPDSYSDB f537 5 C Z c"};

// The log of sending lines, each answered with "200 OK".
std::string SentLog(const std::vector<std::string>& lines) {
  std::string log;
  for (const std::string& line : lines) log += "an Terminal {T}: 200" + line + "\n   200 OK\n";
  return log;
}

std::vector<std::string> LoginAnd(const std::vector<std::string>& lines) {
  std::vector<std::string> all = kLoginLines;
  all.insert(all.end(), lines.begin(), lines.end());
  return all;
}

// A *GEN run that sends lines and ends with "200 OK".
VelqregCase Transfer(const std::string& name, const std::string& address,
                     const std::string& settings, const std::vector<std::string>& lines) {
  VelqregCase c;
  c.name = name;
  c.address = address;
  c.args = {"u", "{T}", "*GEN"};
  c.settings = settings;
  c.out = "200 OK\n";
  c.log = kGenLog + kLoginLog + SentLog(lines) + "Programm beendet\n";
  c.row = EndedRow("u", "NULL");
  c.received = LoginAnd(lines);
  return c;
}

// A run that ends before the terminal row is touched.
VelqregCase Refused(const std::string& name, const std::string& address,
                    const std::vector<std::string>& args, int exitStatus, const std::string& out,
                    const std::string& log) {
  VelqregCase c;
  c.name = name;
  c.address = address;
  c.args = args;
  c.settings = kThreeSettings;
  c.exitStatus = exitStatus;
  c.out = out;
  c.log = log;
  c.row = kInitialTerminalRow;
  return c;
}

// The terminal's name does not resolve: nothing is sent, the lookup error
// goes into the row.
VelqregCase NotFound(const std::string& name, const std::string& address,
                     const std::string& terminalName, const std::string& settings) {
  VelqregCase c;
  c.name = name;
  c.address = address;
  c.args = {"u", "{T}", "*GEN"};
  c.settings = settings;
  c.terminalName = terminalName;
  c.out = "Terminal nicht gefunden!\n\n";
  c.log = kGenLog + "Socket-Error : 11001\nProgramm beendet\n";
  c.row = EndedRow("u", "11001");
  return c;
}

std::vector<VelqregCase> CommandLineCases() {
  const std::string user50(50, 'u');
  const std::string user51(51, 'u');
  const std::string name255(255, 't');
  const std::string name256(256, 't');
  std::vector<VelqregCase> cases = {
      Refused("NoArguments", "127.0.1.10", {}, 91, "fehlender Parameter\n",
              "falsche Parameteranzahl --> Abbruch\n"),
      Refused("TwoArguments", "127.0.1.11", {"u", "{T}"}, 91, "fehlender Parameter\n",
              "falsche Parameteranzahl --> Abbruch\n"),
      Refused("UserNameOf51", "127.0.1.12", {user51, "{T}", "*GEN"}, 91,
              "Benutzername zu lang !!!\n", "Benutzername zu lang --> Abbruch\n"),
      Refused("TerminalNameOf256", "127.0.1.13", {"u", name256, "*GEN"}, 91,
              "Terminalname zu lang !!!\n", "Terminalname zu lang --> Abbruch\n"),
      Refused("ModeOfFiveCharacters", "127.0.1.14", {"u", "{T}", "*GENX"}, 91,
              "falscher Modus !!!\n", "falscher Modus --> Abbruch\n"),
      Refused("UnknownModeOfFour", "127.0.1.15", {"u", "{T}", "*ABC"}, 91, "falscher Modus !!!\n",
              "falscher Modus --> Abbruch\n"),
  };

  // The database is connected before the mode is looked at: a failed
  // connect ends the run first, without "Programm beendet" and without any
  // output of the run sequence.
  VelqregCase dbFails = Refused("DbConnectFailsBeforeModeCheck", "127.0.1.16",
                                {"u", "{T}", "*ABC"}, 1045 & 0xFF,
                                "Datenbankverbindung fehlgeschlagen, Fehler: 1045\n",
                                "DbConnect-Fehler 1045   --> Abbruch\n");
  dbFails.wrongDbPassword = true;
  cases.push_back(dbFails);

  VelqregCase longUser = Transfer("UserNameOf50AndLowerCaseMode", "127.0.1.17", kThreeSettings,
                                  kThreeLines);
  longUser.args = {user50, "{T}", "*gen"};
  longUser.row = EndedRow(user50, "NULL");
  cases.push_back(longUser);

  cases.push_back(NotFound("TerminalNameOf255", "127.0.1.18", name255, kThreeSettings));

  VelqregCase debug = Transfer("DebugSwitch", "127.0.1.19", kThreeSettings, kThreeLines);
  debug.args = {"u", "{T}", "*GEN", "/d"};
  debug.out =
      "DbConnect\n"
      "Liste mit Werten der Eintr\xE4ge erstellen:\n"
      "SQL-Statement :\n"
      "' SELECT 'a', NULL, 'c' '\n"
      "Werteliste erstellt\n"
      "Liste mit Typen der Eintr\xE4ge erstellen:\n"
      "Typen-String: \n"
      "'\"A\",\"B\",\"C\"'\n"
      "Typen-Liste erstellt\n"
      "Liste mit Namen der Eintr\xE4ge erstellen:\n"
      "Typen-String: \n"
      "'\"X\",\"Y\",\"Z\"'\n"
      "Namen-Liste erstellt\n"
      "Start Socket\n\n"
      "Befehlsfolge festlegen.\n"
      "Terminalantwort: 200 velqterm ready\r\n"
      "An Terminal gesendet: USER **********\n"
      "Terminalantwort: 331 password required\r\n"
      "An Terminal gesendet: PASS **********\n"
      "Terminalantwort: 230 logged in\r\n"
      "An Terminal gesendet: UPDSYSDB 346e 5 A X a\r\n"
      "Terminalantwort: 200 OK\r\n"
      "An Terminal gesendet: UPDSYSDB 8ba 5 B Y 0\r\n"
      "Terminalantwort: 200 OK\r\n"
      "An Terminal gesendet: UPDSYSDB f537 5 C Z c\r\n"
      "Terminalantwort: 200 OK\r\n"
      "200 OK\n";
  // Every value read from the settings file, and the empty one that ends
  // each section.
  debug.log = kGenLog +
              "SELECT 'a', NULL, 'c'\n\n"
              "\"A\",\"B\",\"C\"\n\n"
              "\"X\",\"Y\",\"Z\"\n\n" +
              kLoginLog + SentLog(kThreeLines) + "Programm beendet\n";
  cases.push_back(debug);

  VelqregCase noDebug = Transfer("DebugWordAndFifthArgumentChangeNothing", "127.0.1.20",
                                 kThreeSettings, kThreeLines);
  noDebug.args = {"u", "{T}", "*GEN", "/DEBUG", "/D"};
  cases.push_back(noDebug);
  return cases;
}

std::vector<VelqregCase> GeneralSettingsCases() {
  std::vector<VelqregCase> cases;

  // Pieces SQL001 and SQL002 joined with blanks, SQL004 after the gap never
  // read; the placeholder twice; types and names each over two keys.
  cases.push_back(Transfer("StatementPiecesPlaceholdersAndTwoKeyLists", "127.0.1.30",
                           "[REGVAL]\n"
                           "SQL001=SELECT Usr, Knd, Sta FROM VELQGEN.SETTINGS\n"
                           "SQL002=WHERE TrmNam = '$parm01' AND '$parm01' = TrmNam\n"
                           "SQL004=this piece after the gap would break the statement\n"
                           "[TYPE]\n"
                           "TYP001=\"STRING\",\"STRING\"\n"
                           "TYP002=\"DWORD\"\n"
                           "[NAME]\n"
                           "NAM001=\"User\"\n"
                           "NAM002=\"Kind\",\"Status\"\n",
                           {"UPDSYSDB 1c5b 18 STRING User nobody", "UPDSYSDB 3ce5 16 STRING Kind Init",
                            "UPDSYSDB 5671 14 DWORD Status 0"}));
  // The statement reads a table of the site's own, which the account may
  // read (as a site grants for its settings statement).
  cases.back().beforeRun = [] { InsertSettingsRow("127.0.1.30", "nobody", "Init", "NULL", 50); };

  cases.push_back(
      Transfer("NullColumnIsSentAsZero", "127.0.1.31", kThreeSettings, kThreeLines));

  cases.push_back(Transfer("FirstOfSeveralRows", "127.0.1.32",
                           "[REGVAL]\n"
                           "SQL001=SELECT v FROM (SELECT 'first' AS v UNION ALL SELECT 'second'\n"
                           "SQL002=UNION ALL SELECT 'third') AS t ORDER BY v\n"
                           "[TYPE]\n"
                           "TYP001=\"STRING\"\n"
                           "[NAME]\n"
                           "NAM001=\"Row\"\n",
                           {"UPDSYSDB aa0d 16 STRING Row first"}));

  cases.push_back(Refused("ThreeValuesTwoNames", "127.0.1.33", {"u", "{T}", "*GEN"}, 91, "",
                          kGenLog + "\n FEHLENDER PARAMETER IN INI-DATEI !!\n\n"));
  cases.back().settings =
      "[REGVAL]\n"
      "SQL001=SELECT 1, 2, 3\n"
      "[TYPE]\n"
      "TYP001=\"A\",\"B\",\"C\"\n"
      "[NAME]\n"
      "NAM001=\"X\",\"Y\"\n";

  cases.push_back(
      Refused("MissingSettingsFile", "127.0.1.34", {"u", "{T}", "*GEN"}, 3, "", kGenLog));
  cases.back().settings = "";

  cases.push_back(Refused("FailingStatement", "127.0.1.35", {"u", "{T}", "*GEN"}, 1146 & 0xFF,
                          "DbTabelle kann nicht geoeffnet werden, Fehler : 1146\n",
                          kGenLog + "DbTabelle kann nicht geoeffnet werden, Fehler : 1146\n\n"));
  cases.back().settings =
      "[REGVAL]\n"
      "SQL001=SELECT Nothing FROM VELQGEN.E2E_NO_SUCH_TABLE\n"
      "[TYPE]\n"
      "TYP001=\"A\"\n"
      "[NAME]\n"
      "NAM001=\"X\"\n";
  cases.back().beforeRun = GrantSettingsTable;

  cases.push_back(
      Refused("StatementWithoutRow", "127.0.1.36", {"u", "{T}", "*GEN"}, 1032 & 0xFF, "", kGenLog));
  cases.back().settings =
      "[REGVAL]\n"
      "SQL001=SELECT 'x' FROM DUAL WHERE 1 = 0\n"
      "[TYPE]\n"
      "TYP001=\"A\"\n"
      "[NAME]\n"
      "NAM001=\"X\"\n";
  return cases;
}

std::vector<VelqregCase> TerminalCases() {
  std::vector<VelqregCase> cases;

  VelqregCase refused = Transfer("LoginRefusedWith530", "127.0.1.40", kThreeSettings, {});
  refused.terminal = {"--reply", "2=530"};
  refused.out = "Anmeldung an Term. fehlgeschlagen, Fehler 530530\n";
  refused.log = kGenLog +
                "-->Registry schreiben: \n"
                "   200 velqterm ready\n"
                "   331 password required\n"
                "   530\n"
                "   unerwartete Antwort v. Terminal : 530\n"
                "Anmeldung an Term. fehlgeschlagen, Fehler 530\n"
                "Programm beendet\n";
  refused.row = EndedRow("u", "530");
  cases.push_back(refused);

  cases.push_back(
      NotFound("UnresolvableName", "127.0.1.41", "no-such-terminal.invalid", kThreeSettings));

  // The empty name names no host: not found, on every platform (a Windows
  // lookup of "" answers with this machine's own address, and the run
  // would try to connect there).
  VelqregCase emptyName = NotFound("EmptyName", "127.0.1.64", "", kThreeSettings);
  emptyName.emptyName = true;
  cases.push_back(emptyName);

  // Every byte from 0x80 to 0x9F (the Windows code page's euro sign, quotes
  // and dashes, and the five bytes it leaves undefined) and Latin-1 letters
  // reach the lookup and the row's name unchanged.
  std::string highName = "Halle ";
  for (int b = 0x80; b <= 0x9F; ++b) highName += static_cast<char>(b);
  highName += " \xC4\xD6\xDC\xDF\xFF";
  cases.push_back(NotFound("NameWithBytes80To9F", "127.0.1.65", highName, kThreeSettings));

  VelqregCase nobody = Transfer("NothingListens", "127.0.1.42", kThreeSettings, {});
  nobody.listen = false;
  nobody.out = "\n";
  nobody.log = kGenLog + "Socket-Error : 10061\nProgramm beendet\n";
  nobody.row = EndedRow("u", "10061");
  nobody.received = {};
  cases.push_back(nobody);

  VelqregCase noRow = Transfer("NoTerminalRow", "127.0.1.43", kThreeSettings, kThreeLines);
  noRow.insertRow = false;
  noRow.row = "";
  cases.push_back(noRow);

  // The quote reaches the statement as the text of its quoted literal and
  // the status updates as their own row's name; the row named like the
  // address stays as it was.
  cases.push_back(NotFound("NameWithQuote", "127.0.1.44", "127.0.1.44' OR TrmNam <> 'x",
                           "[REGVAL]\n"
                           "SQL001=SELECT '$parm01'\n"
                           "[TYPE]\n"
                           "TYP001=\"STRING\"\n"
                           "[NAME]\n"
                           "NAM001=\"Name\"\n"));
  cases.back().sibling = "127.0.1.44";

  // The second UPDSYSDB line is answered with a reset: its read fails, the
  // connection is closed, and the third entry fails to go out.
  // Under Wine the reset shows one step later: Windows fails the receive
  // after a reset with 10054 (WSAECONNRESET), Wine's receive returns 0 as
  // after an orderly close, so the read waits out its 30 s (10035) and the
  // third entry's write is the one that fails with 10054.
  const bool wine = ToolsUnderWine();
  const std::string readError = wine ? "10035" : "10054";
  const std::string writeError = wine ? "10054" : "10022";
  VelqregCase reset = Transfer("ResetAfterSecondCommand", "127.0.1.45", kThreeSettings, {});
  reset.terminal = {"--reset-after", "4"};
  reset.out = "Write Error: " + writeError + "\n2\n";
  reset.log = kGenLog + kLoginLog +
              "an Terminal {T}: 200UPDSYSDB 346e 5 A X a\n"
              "   200 OK\n"
              "an Terminal {T}: 200UPDSYSDB 8ba 5 B Y 0\n"
              "   Socket-Error Lesen : " + readError + "\n"
              "an Terminal {T}: 200UPDSYSDB f537 5 C Z c\n"
              "   Socket-Error Schreiben : " + writeError + "\n"
              "Programm beendet\n";
  // The reset (10054) and the write on the closed connection (10022) are
  // both recorded; the row keeps the latest.
  reset.row = EndedRow("u", writeError);
  reset.received = LoginAnd({kThreeLines[0], kThreeLines[1]});
  if (wine) reset.timeLimit = 45;
  cases.push_back(reset);

  // A reply with another code than 200 is cut to its code when it comes in,
  // so a last reply of 250 ends the output as 250.
  VelqregCase last250 = Transfer("LastReply250", "127.0.1.46", kThreeSettings, kThreeLines);
  last250.terminal = {"--reply", "5=250:stored"};
  last250.out = "250\n";
  last250.log = kGenLog + kLoginLog + SentLog({kThreeLines[0], kThreeLines[1]}) +
                "an Terminal {T}: 200" + kThreeLines[2] +
                "\n"
                "   250 stored\n"
                "   unerwartete Antwort v. Terminal : 250\n"
                "Programm beendet\n";
  last250.row = EndedRow("u", "250");
  cases.push_back(last250);

  // A matching last reply starting with 200 is printed whole.
  VelqregCase last200 = Transfer("LastReply200Whole", "127.0.1.47", kThreeSettings, kThreeLines);
  last200.terminal = {"--reply", "5=200:kept, all of it"};
  last200.out = "200 kept, all of it\n";
  last200.log = kGenLog + kLoginLog + SentLog({kThreeLines[0], kThreeLines[1]}) +
                "an Terminal {T}: 200" + kThreeLines[2] + "\n   200 kept, all of it\nProgramm beendet\n";
  cases.push_back(last200);
  return cases;
}

class VelqregRun : public testing::TestWithParam<VelqregCase> {};

TEST_P(VelqregRun, Outcome) {
  const VelqregCase& c = GetParam();
  double seconds = RunVelqregCase(c);
  // A refused connection is reported at once, not after the 30 s timeout.
  if (!c.listen) {
    EXPECT_LT(seconds, 5.0);
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, VelqregRun, testing::ValuesIn(CommandLineCases()));
INSTANTIATE_TEST_SUITE_P(GeneralSettings, VelqregRun, testing::ValuesIn(GeneralSettingsCases()));
INSTANTIATE_TEST_SUITE_P(Terminal, VelqregRun, testing::ValuesIn(TerminalCases()));

// The terminal never greets: the greeting's read ends after the fixed 30 s
// with the error number the pending connect left, and nothing is sent.
TEST(VelqregRunSlow, NoGreeting) {
  VelqregCase c = Transfer("NoGreeting", "127.0.1.48", kThreeSettings, {});
  c.terminal = {"--no-greeting", "--time-limit", "90"};
  c.timeLimit = 75;
  c.out = "Anmeldung an Term. fehlgeschlagen, Fehler 10035\n";
  c.log = kGenLog +
          "-->Registry schreiben: \n"
          "   Socket-Error Lesen : 10035\n"
          "Anmeldung an Term. fehlgeschlagen, Fehler 10035\n"
          "Programm beendet\n";
  c.row = EndedRow("u", "10035");
  c.received = {};
  EXPECT_GE(RunVelqregCase(c), 29.0);
}

}  // namespace

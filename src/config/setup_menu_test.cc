/*
 * Drives the menus against an in-memory file system and a scripted terminal, then compares screen
 * text, colours, cursor, settings and saved bytes. The fixture keeps one SetupMenus; a test puts a
 * configuration in place, enters a menu, queues the typed input, sends a key or an answer, and
 * looks at the step and the screen. Input has to be queued before the call that reads it, since
 * input that runs out counts as its end. The last tests send whole scripts through RunSetup, which
 * builds its own menus.
 */
#include "config/setup_menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/memory_file_system.h"
#include "doubles/scripted_terminal.h"
#include "platform/terminal.h"
#include "support/screen_colours.h"
#include "transport/mailer_convention.h"

namespace tarnwick::config {
namespace {

using platform::Key;

// Where the setup looks for TARNWICK.CFG in the memory file system; a DOS path such as C:\IBBS is
// found there as /IBBS.
constexpr char kConfigHostPath[] = "/tarnwick.cfg";
// The rule the program hands the setup.
constexpr SplitsSubject kSplitsSubject = transport::AttachNetmailConvention::SplitsSubject;
constexpr char kMainTitle[] = "TARNWICK Setup Utility v2.2.1";
constexpr char kConfigurationTitle[] = "TARNWICK V2.2.1 Configuration Menu.";

// The colours of a row as hex digits: `pieces` of (count, colour digit),
// the rest of the row colour 7.
std::string RowColours(std::vector<std::pair<int, char>> pieces) {
  std::string colours;
  for (auto [count, colour] : pieces) colours += std::string(static_cast<std::size_t>(count), colour);
  colours.resize(80, '7');
  return colours;
}

// Makes a text as the record keeps it: filled with blanks to the field width, and cut if longer.
std::string Padded(std::string_view text, std::size_t width) {
  std::string field(text);
  field.resize(width, ' ');
  return field;
}

// Encodes a valid configuration for the tests to change. The edit runs last, so it can override
// any field, and an empty function is skipped. The flags are not set here and show as HOLD, NO and
// NO.
std::string ConfigImage(const std::function<void(ConfigRecord&)>& edit = nullptr) {
  ConfigRecord record;
  platform::SetText(record.ownAddress, "2:250/10");
  platform::SetText(record.routeAddress, "2:250/1");
  platform::SetText(record.listDir, "C:\\VELDRIS");
  platform::SetText(record.moduleDir, "C:\\IBBS");
  platform::SetText(record.dataDir, "C:\\IBBS\\DATA");
  platform::SetText(record.netmailDir, "C:\\FD\\NETMAIL");
  platform::SetText(record.inboundDir, "C:\\FD\\FILE");
  platform::SetText(record.logDir, "C:\\IBBS\\LOG");
  platform::SetText(record.sysopName, "Jane Doe");
  platform::SetText(record.bbsName, "Tarn Board");
  record.ownZone = 2;
  record.ownNet = 250;
  record.ownNode = 10;
  if (edit) edit(record);
  auto bytes = record.Encode();
  return std::string(bytes.begin(), bytes.end());
}

// The members are built in the order they are declared below: the console needs the terminal, and
// the menus hold references to the file system and the console, so the menus come last. No error
// stream is given, so refusals show on the screen alone.
class SetupMenusTest : public ::testing::Test {
 protected:
  explicit SetupMenusTest(bool interactive = false)
      : terminal_(interactive), console_(terminal_), menus_(fs_, console_, kSplitsSubject) {}

  const platform::Screen& screen() const { return console_.screen(); }
  Key Character(char c) { return Key{Key::Kind::kCharacter, static_cast<std::uint8_t>(c)}; }
  // Everything on the screen but the prompt rows, for "nothing changed".
  std::string Picture() const {
    std::string text;
    for (int row = 1; row <= 21; ++row) text += screen().RowText(row) + "|" + support::RowColours(screen(), row) + "\n";
    return text;
  }
  void EnterConfigurationMenu() { ASSERT_TRUE(menus_.EnterConfigurationMenu().ok()); }

  platform::MemoryFileSystem fs_;
  platform::ScriptedTerminal terminal_;
  platform::Console console_;
  SetupMenus menus_;
};

TEST_F(SetupMenusTest, DrawsTheMainMenuCellForCell) {
  menus_.DrawMainMenu();
  EXPECT_EQ(screen().RowText(1), kMainTitle);
  EXPECT_EQ(support::RowColours(screen(), 1), RowColours({}));
  EXPECT_EQ(screen().RowText(2), "");
  EXPECT_EQ(screen().RowText(3), "(C) Configure TARNWICK");
  // The opening bracket of C is grey here, while the rows of N and Q open in green: DrawMainMenu
  // passes a different colour for it. The 19 light green cells are " Configure TARNWICK" with its
  // leading blank.
  EXPECT_EQ(support::RowColours(screen(), 3), RowColours({{1, '7'}, {1, 'B'}, {1, '2'}, {19, 'A'}}));
  EXPECT_EQ(screen().RowText(4), "(N) Nodelist Compiler");
  EXPECT_EQ(support::RowColours(screen(), 4), RowColours({{1, '2'}, {1, 'B'}, {1, '2'}, {18, 'A'}}));
  EXPECT_EQ(screen().RowText(5), "(Q) Quit Setup");
  EXPECT_EQ(support::RowColours(screen(), 5), RowColours({{1, '2'}, {1, 'F'}, {1, '2'}, {11, 'A'}}));
  EXPECT_EQ(screen().RowText(6), "");
  EXPECT_EQ(screen().RowText(7), "");
  EXPECT_EQ(screen().RowText(8), "Option:");
  // Forty yellow cells, though "Option:" takes seven: the blanks under the prompt are printed in
  // yellow too.
  EXPECT_EQ(support::RowColours(screen(), 8), RowColours({{40, 'E'}}));
  for (int row = 9; row <= 25; ++row) EXPECT_EQ(screen().RowText(row), "") << row;
  EXPECT_EQ(screen().cursorRow(), 8);
  EXPECT_EQ(screen().cursorColumn(), 8);
  EXPECT_EQ(screen().colour(), 15);
}

// Fifteen items on rows 3 to 17. The values come from a file, so the typed ones carry their
// padding, 35 or 60 cells wide, and those blanks are coloured as well. The flags and the two exits
// have none.
TEST_F(SetupMenusTest, DrawsTheConfigurationMenuCellForCell) {
  fs_.AddFile(kConfigHostPath, ConfigImage());
  EnterConfigurationMenu();
  EXPECT_EQ(screen().RowText(1), kConfigurationTitle);
  EXPECT_EQ(support::RowColours(screen(), 1), RowColours({}));
  EXPECT_EQ(screen().RowText(2), "");
  struct Row {
    std::string label;
    std::string value;  // as shown, trailing blanks included
    char letterColour;
  };
  const std::vector<Row> rows = {
      {"(A) Your Network Address: ", Padded("2:250/10", 35), 'E'},
      {"(B) Route To Address: ", Padded("2:250/1", 35), 'E'},
      {"(C) VELDRIS Path: ", Padded("C:\\VELDRIS", 60), 'E'},
      {"(D) IBBS Path: ", Padded("C:\\IBBS", 60), 'E'},
      {"(E) Data Path: ", Padded("C:\\IBBS\\DATA", 60), 'E'},
      {"(F) *.MSG Path: ", Padded("C:\\FD\\NETMAIL", 60), 'E'},
      {"(G) File Path: ", Padded("C:\\FD\\FILE", 60), 'E'},
      {"(H) Logs Path: ", Padded("C:\\IBBS\\LOG", 60), 'E'},
      {"(I) Attach Flag [Toggle]: ", "HOLD", 'E'},
      {"(J) Direct Flag [Toggle]: ", "NO", 'E'},
      {"(K) Co Ordinator [Toggle]: ", "NO", 'E'},
      {"(L) Sysop Name: ", Padded("Jane Doe", 35), 'E'},
      {"(M) BBS Name: ", Padded("Tarn Board", 35), 'E'},
      {"(Q) Exit & Save", "", 'B'},
      {"(X) Exit NO Save", "", 'F'},
  };
  int rowNumber = 3;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // RowText leaves off trailing blanks, so the padding shows in the colours below alone.
    EXPECT_EQ(screen().RowText(rowNumber), platform::TrimRight(row.label + row.value));
    const int labelWidth = static_cast<int>(row.label.size()) - 3;
    EXPECT_EQ(
        support::RowColours(screen(), rowNumber),
        RowColours(
            {{1, '2'}, {1, row.letterColour}, {1, '2'}, {labelWidth, 'A'}, {static_cast<int>(row.value.size()), 'F'}}));
    ++rowNumber;
  }
  for (int row = 18; row <= 25; ++row) EXPECT_EQ(screen().RowText(row), "") << row;
}

// Of the values tried only 5 counts as on; 1, 4, 6 and 255 show like 0. The co-ordinator flag also
// decides row 4: "USING NODELIST" is 14 cells in light magenta with no padding behind it, the
// address is white and padded to 35.
TEST_F(SetupMenusTest, ShowsTheFlagsAndTheCoordinatorsRouteAddress) {
  struct Case {
    std::uint8_t attach, direct, coordinator;
    const char* row11;
    const char* row12;
    const char* row13;
    std::string row4;
    char row4Colour;
  };
  const Case cases[] = {
      {5, 5, 5, "CRASH", "YES", "YES", "USING NODELIST", 'D'},
      {0, 0, 0, "HOLD", "NO", "NO", Padded("2:250/1", 35), 'F'},
      {1, 1, 1, "HOLD", "NO", "NO", Padded("2:250/1", 35), 'F'},
      {255, 4, 6, "HOLD", "NO", "NO", Padded("2:250/1", 35), 'F'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.coordinator));
    fs_.AddFile(kConfigHostPath, ConfigImage([&](ConfigRecord& r) {
                  r.attachFlag = c.attach;
                  r.directFlag = c.direct;
                  r.coordinatorFlag = c.coordinator;
                }));
    EnterConfigurationMenu();
    EXPECT_EQ(screen().RowText(11), std::string("(I) Attach Flag [Toggle]: ") + c.row11);
    EXPECT_EQ(screen().RowText(12), std::string("(J) Direct Flag [Toggle]: ") + c.row12);
    EXPECT_EQ(screen().RowText(13), std::string("(K) Co Ordinator [Toggle]: ") + c.row13);
    EXPECT_EQ(screen().RowText(4), platform::TrimRight("(B) Route To Address: " + c.row4));
    EXPECT_EQ(support::RowColours(screen(), 4),
              RowColours({{1, '2'}, {1, 'E'}, {1, '2'}, {19, 'A'}, {static_cast<int>(c.row4.size()), c.row4Colour}}));
  }
}

TEST_F(SetupMenusTest, ShowsTheDefaultsWithoutAConfiguration) {
  EnterConfigurationMenu();
  EXPECT_EQ(screen().RowText(3), "(A) Your Network Address: 0:0/0");
  EXPECT_EQ(screen().RowText(5), "(C) VELDRIS Path: C:\\VELDRIS");
  EXPECT_EQ(screen().RowText(6), "(D) IBBS Path: C:\\VELDRIS\\IBBS");
  EXPECT_EQ(screen().RowText(7), "(E) Data Path: C:\\VELDRIS\\IBBS\\DATA");
  EXPECT_EQ(screen().RowText(8), "(F) *.MSG Path: C:\\FD\\NETMAIL");
  EXPECT_EQ(screen().RowText(9), "(G) File Path: C:\\FD\\FILE");
  EXPECT_EQ(screen().RowText(10), "(H) Logs Path: C:\\VELDRIS\\IBBS\\LOG");
  EXPECT_EQ(screen().RowText(14), "(L) Sysop Name: Full SysOp Name");
  EXPECT_EQ(screen().RowText(15), "(M) BBS Name: BBS Name");
  // A default value is as long as it is: no blanks in colour 15 behind it.
  EXPECT_EQ(support::RowColours(screen(), 5).substr(18, 11), "FFFFFFFFFF7");
}

TEST_F(SetupMenusTest, FitsASixtyCharacterPathOnItsRow) {
  const std::string path = "C:\\" + std::string(57, 'P');
  fs_.AddFile(kConfigHostPath, ConfigImage([&](ConfigRecord& r) { platform::SetText(r.logDir, path); }));
  EnterConfigurationMenu();
  EXPECT_EQ(screen().RowText(10), "(H) Logs Path: " + path);
  EXPECT_EQ(screen().RowText(11), "(I) Attach Flag [Toggle]: HOLD");
}

// On a terminal the typed text is echoed as it comes, so a test can look at
// a prompt with its input begun.
class TypedSetupMenusTest : public SetupMenusTest {
 protected:
  TypedSetupMenusTest() : SetupMenusTest(/*interactive=*/true) {}
};

TEST_F(TypedSetupMenusTest, TheOptionPromptTakesALineAndClearsItsRows) {
  EnterConfigurationMenu();
  terminal_.Type("ab");  // no Enter yet: the prompt as it stands
  // The input runs out without Enter, and AskOption returns before its clearing, so the half-typed
  // prompt is still there to be looked at.
  EXPECT_FALSE(menus_.AskOption().has_value());
  EXPECT_EQ(screen().RowText(22), "Option:? ab");
  // ReadLine puts "? " before the typing: cells 7 to 10, counted from 0, hold "? ab" in white over
  // the 60 yellow ones.
  EXPECT_EQ(support::RowColours(screen(), 22), RowColours({{60, 'E'}}).replace(7, 4, "FFFF"));

  terminal_.Type("ab\r");
  auto answer = menus_.AskOption();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "ab");
  EXPECT_EQ(screen().RowText(22), "");
  EXPECT_EQ(screen().RowText(23), "");
}

// Each edit: its prompt, the column of its input, and how it stores.
TEST_F(TypedSetupMenusTest, EditsPromptAtTheirColumnsAndStore) {
  // The letters come in both cases, as ConfigurationAnswer takes either. The value member points
  // at the setting the item must change, and row is where the menu shows it.
  struct Case {
    char letter;
    const char* prompt;
    int column;
    std::string SetupSettings::*value;
    int row;
    bool upperCase;
  };
  const Case cases[] = {
      {'A', "Your Network Address : ", 25, &SetupSettings::ownAddress, 3, false},
      {'b', "Route to Address : ", 20, &SetupSettings::routeAddress, 4, false},
      {'C', "Full Path to VELDRIS [NO \\]:", 29, &SetupSettings::listDir, 5, true},
      {'d', "Full Path to TARNWICK [NO \\]:", 31, &SetupSettings::moduleDir, 6, true},
      {'E', "Full Path to IBBS Data Dir [NO \\]:", 36, &SetupSettings::dataDir, 7, true},
      {'F', "Full Path to *.MSG Dir [NO \\]:", 32, &SetupSettings::netmailDir, 8, true},
      {'g', "Path to Inbound Files Dir [NO \\]:", 35, &SetupSettings::inboundDir, 9, true},
      {'H', "Path to TARNWICK Log Files Dir [NO \\]:", 40, &SetupSettings::logDir, 10, true},
      {'L', "Full Sysop Name : ", 19, &SetupSettings::sysopName, 14, false},
      {'m', "Full BBS Name : ", 17, &SetupSettings::bbsName, 15, false},
  };
  fs_.AddFile(kConfigHostPath, ConfigImage());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    EnterConfigurationMenu();
    // The prompt, with the input begun.
    terminal_.Type("c:\\fd\\in");
    auto ended = menus_.ConfigurationAnswer(std::string(1, c.letter));
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(*ended, (SetupStep{SetupState::kEnded, false}));
    const std::string prompt = c.prompt;
    // The column in the table is that of the question mark: for item A the 23 characters of the
    // prompt are padded to 24, and the mark stands in column 25.
    const std::string promptRow = Padded(prompt, static_cast<std::size_t>(c.column - 1)) + "? c:\\fd\\in";
    EXPECT_EQ(screen().RowText(22), promptRow);
    // Seventy cells in all, as wide as the blanks Edit prints: for item A 24 of the prompt, 10 for
    // "? c:\fd\in" in light cyan, and 36 behind it.
    EXPECT_EQ(support::RowColours(screen(), 22),
              RowColours({{static_cast<int>(c.column - 1), 'A'}, {10, 'B'}, {70 - c.column - 9, 'A'}}));

    // A typed answer replaces the value; a path is upper-cased.
    EnterConfigurationMenu();
    terminal_.Type("c:\\fd\\in\r");
    auto edited = menus_.ConfigurationAnswer(std::string(1, c.letter));
    ASSERT_TRUE(edited.ok());
    EXPECT_EQ(*edited, (SetupStep{SetupState::kConfigurationMenu, true}));
    // The address items take this text too: its form is judged at the save, not at the edit.
    const std::string stored = c.upperCase ? "C:\\FD\\IN" : "c:\\fd\\in";
    EXPECT_EQ(menus_.settings().*c.value, stored);
    EXPECT_TRUE(screen().RowText(c.row).ends_with(": " + stored)) << screen().RowText(c.row);
    EXPECT_EQ(screen().RowText(22), "");

    // An empty answer keeps the value, blanks and all, and redraws.
    const std::string before = menus_.settings().*c.value;
    terminal_.Type("\r");
    auto kept = menus_.ConfigurationAnswer(std::string(1, c.letter));
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, (SetupStep{SetupState::kConfigurationMenu, true}));
    EXPECT_EQ(menus_.settings().*c.value, before);
  }
}

TEST_F(SetupMenusTest, StoresANameAsTyped) {
  EnterConfigurationMenu();
  terminal_.Type("john smith\r");
  ASSERT_TRUE(menus_.ConfigurationAnswer("l").ok());
  EXPECT_EQ(menus_.settings().sysopName, "john smith");
  EXPECT_EQ(screen().RowText(14), "(L) Sysop Name: john smith");
}

// A text longer than its field is kept as typed until the save cuts it to
// the field's width: the setup says so at once, naming the item and the
// width, on the message row.
TEST_F(SetupMenusTest, SaysWhenATypedTextIsLongerThanItsField) {
  struct Case {
    const char* answer;
    std::size_t typed;
    std::string message;  // row 23; empty: nothing said
  };
  // The widths are tried at their edges: 60 bytes in a path and 35 in a name fit without a
  // message, while 61 in a path and 36 in an address bring one.
  const Case cases[] = {
      {"h", 80, "Cut: (H) Logs Path keeps 60 of 80 bytes typed"},
      {"c", 61, "Cut: (C) VELDRIS Path keeps 60 of 61 bytes typed"},
      {"e", 60, ""},
      {"a", 36, "Cut: (A) Your Network Address keeps 35 of 36 bytes typed"},
      {"m", 50, "Cut: (M) BBS Name keeps 35 of 50 bytes typed"},
      {"l", 35, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Clears what the case before left on row 23, so an empty row there means this edit said
    // nothing.
    EnterConfigurationMenu();
    terminal_.Type(std::string(c.typed, 'x') + "\r");
    ASSERT_TRUE(menus_.ConfigurationAnswer(c.answer).ok());
    EXPECT_EQ(screen().RowText(23), c.message);
    // AskOption clears row 23 with 60 blanks, so a longer message would leave a tail on the
    // screen. The longest here, for item A, has 56 bytes.
    EXPECT_LE(c.message.size(), 60u) << "within the blanks that clear the row";
    if (!c.message.empty()) {
      EXPECT_EQ(support::RowColours(screen(), 23), RowColours({{static_cast<int>(c.message.size()), 'C'}}));
    }
  }
}

TEST_F(SetupMenusTest, TogglesOnlyTheValuesItWrites) {
  // One flag for each branch of Toggle: 0 goes on, 5 goes off, and 1 is neither and stays.
  fs_.AddFile(kConfigHostPath, ConfigImage([](ConfigRecord& r) {
                r.attachFlag = 0;
                r.directFlag = 5;
                r.coordinatorFlag = 1;
              }));
  EnterConfigurationMenu();
  auto step = menus_.ConfigurationAnswer("i");
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, (SetupStep{SetupState::kConfigurationMenu, true}));
  EXPECT_EQ(menus_.settings().attachFlag, 5);
  EXPECT_EQ(screen().RowText(11), "(I) Attach Flag [Toggle]: CRASH");
  step = menus_.ConfigurationAnswer("J");
  EXPECT_EQ(menus_.settings().directFlag, 0);
  EXPECT_EQ(screen().RowText(12), "(J) Direct Flag [Toggle]: NO");
  step = menus_.ConfigurationAnswer("k");
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, (SetupStep{SetupState::kConfigurationMenu, false}));
  EXPECT_EQ(menus_.settings().coordinatorFlag, 1);

  // Q writes the 1 back, and the toggled values.
  ASSERT_TRUE(menus_.ConfigurationAnswer("q").ok());
  const std::string bytes = *fs_.FileBytes(kConfigHostPath);
  // Byte 430 is the attach flag, now 5, and byte 433 the co-ordinator flag, still 1. The length 4
  // is given because the string holds zero bytes and would otherwise end at the first.
  EXPECT_EQ(bytes.substr(430, 4), std::string("\x05\x00\x00\x01", 4));
}

TEST_F(SetupMenusTest, CoordinatorToggleSwitchesRowFour) {
  fs_.AddFile(kConfigHostPath, ConfigImage());
  EnterConfigurationMenu();
  ASSERT_TRUE(menus_.ConfigurationAnswer("K").ok());
  EXPECT_EQ(screen().RowText(4), "(B) Route To Address: USING NODELIST");
  // "(B) Route To Address: " takes 22 cells, then come the 14 of USING NODELIST and one untouched
  // cell.
  EXPECT_EQ(support::RowColours(screen(), 4).substr(22, 15), "DDDDDDDDDDDDDD7");
  ASSERT_TRUE(menus_.ConfigurationAnswer("K").ok());
  EXPECT_EQ(screen().RowText(4), "(B) Route To Address: 2:250/1");
  EXPECT_EQ(support::RowColours(screen(), 4).substr(22, 7), "FFFFFFF");
}

TEST_F(SetupMenusTest, QRefusesAnAddressThatIsNoZoneNetNodeAndKeepsTheEdits) {
  struct Case {
    char item;
    const char* typed;
    const char* refusal;
  };
  // ConfigImage makes the own address valid, so the cases for item B get past the first check.
  // "1:100" lacks its node, while 1:100/70000 has the full form with a number beyond 32767.
  const Case cases[] = {
      {'a', "hello", kOwnAddressNotAnAddress},
      {'a', "1:100", kOwnAddressNotAnAddress},
      {'b', "1:100", kRouteAddressNotAnAddress},
      {'b', "1:100/70000", kRouteAddressNotSaved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    platform::MemoryFileSystem fs;
    platform::ScriptedTerminal terminal;
    platform::Console console(terminal);
    std::ostringstream errors;
    // With an error stream and a terminal that is not interactive, TellOffTerminal has to write.
    // The stream is new for each case, so it holds one refusal.
    SetupMenus menus(fs, console, kSplitsSubject, &errors);
    const std::string before = ConfigImage();
    fs.AddFile(kConfigHostPath, before);
    ASSERT_TRUE(menus.EnterConfigurationMenu().ok());
    terminal.Type(std::string(c.typed) + "\r");
    ASSERT_TRUE(menus.ConfigurationAnswer(std::string(1, c.item)).ok());
    auto step = menus.ConfigurationAnswer("q");
    ASSERT_TRUE(step.ok());
    EXPECT_EQ(*step, (SetupStep{SetupState::kConfigurationMenu, false}));
    EXPECT_EQ(console.screen().RowText(23), c.refusal);
    EXPECT_EQ(support::RowColours(console.screen(), 23),
              RowColours({{static_cast<int>(std::string(c.refusal).size()), 'C'}}));
    // The refusal comes before the save, so the file keeps its old bytes while the working copy
    // keeps the edit.
    EXPECT_EQ(*fs.FileBytes(kConfigHostPath), before);
    EXPECT_EQ(c.item == 'a' ? menus.settings().ownAddress : menus.settings().routeAddress, c.typed);
    EXPECT_EQ(errors.str(), std::string("tarnwick: ") + c.refusal + "\n") << "off a terminal, said there too";
  }
}

TEST_F(SetupMenusTest, AfterTheSaveTheMainMenuNamesTheDirectoriesThatCannotWork) {
  fs_.AddDirectory("/VELDRIS");
  // Serves item D as well: C:\IBBS is then there as the parent.
  fs_.AddDirectory("/IBBS/MY DATA");
  fs_.AddDirectory("/FD/NET,MAIL");
  fs_.AddFile(kConfigHostPath, ConfigImage([](ConfigRecord& r) {
                platform::SetText(r.dataDir, "C:\\IBBS\\MY DATA");
                platform::SetText(r.netmailDir, "C:\\FD\\NET,MAIL");
              }));
  EnterConfigurationMenu();
  auto step = menus_.ConfigurationAnswer("q");
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, (SetupStep{SetupState::kMainMenu, true}));
  EXPECT_EQ(screen().RowText(1), kMainTitle);
  // C and D are there; G and H name no directory; E and F hold a blank, a comma.
  const std::string warning = "Saved. Check - not found: G H - blank or comma: E F";
  EXPECT_EQ(screen().RowText(23), warning);
  EXPECT_EQ(support::RowColours(screen(), 23), RowColours({{static_cast<int>(warning.size()), 'C'}}));
  // The warning is printed on row 23, yet the cursor must be back at the main menu's prompt.
  EXPECT_EQ(screen().cursorRow(), 8);
  EXPECT_EQ(screen().cursorColumn(), 8);
  // Saved all the same.
  EXPECT_EQ(fs_.FileBytes(kConfigHostPath)->substr(190, 15), "C:\\IBBS\\MY DATA");

  // With every directory there, nothing is shown.
  for (const char* d : {"/IBBS", "/IBBS/DATA", "/FD/NETMAIL", "/FD/FILE", "/IBBS/LOG"}) fs_.AddDirectory(d);
  fs_.AddFile(kConfigHostPath, ConfigImage());
  EnterConfigurationMenu();
  ASSERT_TRUE(menus_.ConfigurationAnswer("q").ok());
  EXPECT_EQ(screen().RowText(23), "");
}

// Each directory is judged as the runs resolve it: blanks around a path
// are no part of it, blanks inside are.
TEST(DirectoryWarning, JudgesEachDirectoryAsTheRunsTakeIt) {
  struct Case {
    const char* what;
    const char* listDir;
    std::string warning;
    std::vector<std::string> details;
  };
  // Item C alone varies; the other five directories exist and hold neither blank nor comma, so no
  // other letter may appear. The detail lines show the path without its outer blanks: " /BBS/GONE"
  // is reported as /BBS/GONE.
  const Case cases[] = {
      {"as typed", "/BBS/LIST", "", {}},
      {"blanks before", " /BBS/LIST", "", {}},
      {"blanks before and after", "   /BBS/LIST  ", "", {}},
      {"missing",
       " /BBS/GONE",
       "Saved. Check - not found: C",
       {"saved, but (C) VELDRIS Path /BBS/GONE: no such directory"}},
      {"blank inside",
       " /BBS/MY LIST",
       "Saved. Check - blank or comma: C",
       {"saved, but (C) VELDRIS Path /BBS/MY LIST: holds a blank or a comma"}},
      {"comma inside",
       "/BBS/A,B",
       "Saved. Check - blank or comma: C",
       {"saved, but (C) VELDRIS Path /BBS/A,B: holds a blank or a comma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MemoryFileSystem fs;
    // The names with a blank and a comma are made as real directories, so they bring that notice
    // without "not found".
    for (const char* d :
         {"/BBS/LIST", "/BBS/MY LIST", "/BBS/A,B", "/IBBS/DATA", "/IBBS/LOG", "/FD/NETMAIL", "/FD/FILE"}) {
      fs.AddDirectory(d);
    }
    ConfigRecord record;
    platform::SetText(record.listDir, c.listDir);
    platform::SetText(record.moduleDir, "/IBBS");
    platform::SetText(record.dataDir, "/IBBS/DATA");
    platform::SetText(record.netmailDir, "/FD/NETMAIL");
    platform::SetText(record.inboundDir, "/FD/FILE");
    platform::SetText(record.logDir, "/IBBS/LOG");
    // Made anew for each case, because DirectoryWarning appends and does not clear.
    std::vector<std::string> details;
    EXPECT_EQ(DirectoryWarning(fs, record, kSplitsSubject, &details), c.warning);
    EXPECT_EQ(details, c.details);
  }
}

TEST_F(SetupMenusTest, ASaveThatCannotStoreTheAddressKeepsTheEdits) {
  const std::string before = ConfigImage();
  fs_.AddFile(kConfigHostPath, before);
  EnterConfigurationMenu();
  // The address has the right form, but 99999 is beyond 32767, so the refusal is the one about the
  // number.
  terminal_.Type("2:250/99999\r");
  ASSERT_TRUE(menus_.ConfigurationAnswer("a").ok());
  terminal_.Type("New Name\r");
  ASSERT_TRUE(menus_.ConfigurationAnswer("m").ok());
  auto step = menus_.ConfigurationAnswer("q");
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, (SetupStep{SetupState::kConfigurationMenu, false}));
  EXPECT_EQ(screen().RowText(23), kOwnAddressNotSaved);
  const std::size_t length = std::string(kOwnAddressNotSaved).size();
  EXPECT_EQ(support::RowColours(screen(), 23), RowColours({{static_cast<int>(length), 'C'}}));
  EXPECT_EQ(screen().RowText(1), kConfigurationTitle);
  EXPECT_EQ(*fs_.FileBytes(kConfigHostPath), before);
  // The other edit, already made, outlives the refusal, and the save further down writes it
  // without its being typed again.
  EXPECT_EQ(menus_.settings().bbsName, "New Name");

  // The message stays while the next answer is typed, then goes.
  terminal_.Type("a");
  // AskOption finds no Enter and returns before it clears row 23.
  EXPECT_FALSE(menus_.AskOption().has_value());
  EXPECT_EQ(screen().RowText(23), kOwnAddressNotSaved);
  terminal_.Type("\r");
  ASSERT_TRUE(menus_.AskOption().has_value());
  EXPECT_EQ(screen().RowText(23), "");

  // Mended, the address saves.
  terminal_.Type("2:250/99\r");
  ASSERT_TRUE(menus_.ConfigurationAnswer("a").ok());
  step = menus_.ConfigurationAnswer("q");
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, (SetupStep{SetupState::kMainMenu, true}));
  const std::string saved = *fs_.FileBytes(kConfigHostPath);
  EXPECT_EQ(saved.substr(475, 8), "New Name");
  // The own node number is kept in two bytes at 438, low byte first: 99 is 63 00 in hex. The save
  // derived it from the mended address text.
  EXPECT_EQ(saved.substr(438, 2), std::string("\x63\x00", 2));
}

// The menus' states and events, one case each.
TEST_F(SetupMenusTest, FollowsTheStateTable) {
  enum class From { kMain, kConfiguration };
  struct Case {
    const char* what;
    From from;
    // Takes the menus as an argument, because each case runs on a SetupMenus of its own that does
    // not exist yet when the table is built.
    std::function<platform::Result<SetupStep>(SetupMenus&)> event;
    std::string typed;  // what the event reads after it
    SetupStep expected;
    const char* title;  // row 1 afterwards
    bool saved;         // TARNWICK.CFG written
  };
  // The inner functions copy what they capture, since they are called after the outer ones have
  // returned.
  auto key = [](Key k) { return [k](SetupMenus& m) { return m.MainMenuKey(k); }; };
  auto character = [&](char c) { return key(Key{Key::Kind::kCharacter, static_cast<std::uint8_t>(c)}); };
  auto answer = [](std::string a) { return [a](SetupMenus& m) { return m.ConfigurationAnswer(a); }; };
  const SetupStep mainRedrawn{SetupState::kMainMenu, true};
  const SetupStep mainKept{SetupState::kMainMenu, false};
  const SetupStep configurationRedrawn{SetupState::kConfigurationMenu, true};
  const SetupStep configurationKept{SetupState::kConfigurationMenu, false};
  const SetupStep ended{SetupState::kEnded, false};
  // A main menu key needs no Enter, while an edit reads its line from typed; the blank typed for N
  // is the compiler's key. An edit or a toggle counts as not saved, as the file is written on Q
  // alone.
  const Case cases[] = {
      {"main C", From::kMain, character('C'), "", configurationRedrawn, kConfigurationTitle, false},
      {"main c", From::kMain, character('c'), "", configurationRedrawn, kConfigurationTitle, false},
      {"main N", From::kMain, character('N'), " ", mainRedrawn, kMainTitle, false},
      {"main n", From::kMain, character('n'), " ", mainRedrawn, kMainTitle, false},
      {"main Q", From::kMain, character('Q'), "", ended, kMainTitle, false},
      {"main q", From::kMain, character('q'), "", ended, kMainTitle, false},
      {"main x", From::kMain, character('x'), "", mainKept, kMainTitle, false},
      {"main Enter", From::kMain, character('\r'), "", mainKept, kMainTitle, false},
      {"main byte 0xE4", From::kMain, character('\xE4'), "", mainKept, kMainTitle, false},
      {"main function key", From::kMain, key(Key{Key::Kind::kExtended, 0}), "", mainKept, kMainTitle, false},
      {"main end of input", From::kMain, key(Key{Key::Kind::kEndOfInput, 0}), "", ended, kMainTitle, false},
      {"edit A", From::kConfiguration, answer("a"), "9:9/9\r", configurationRedrawn, kConfigurationTitle, false},
      {"edit H", From::kConfiguration, answer("H"), "\r", configurationRedrawn, kConfigurationTitle, false},
      {"edit M", From::kConfiguration, answer("M"), "x\r", configurationRedrawn, kConfigurationTitle, false},
      {"edit, input ends", From::kConfiguration, answer("M"), "x", ended, kConfigurationTitle, false},
      {"toggle I on 0", From::kConfiguration, answer("i"), "", configurationRedrawn, kConfigurationTitle, false},
      {"toggle J on 5", From::kConfiguration, answer("J"), "", configurationRedrawn, kConfigurationTitle, false},
      {"toggle K on 7", From::kConfiguration, answer("K"), "", configurationKept, kConfigurationTitle, false},
      {"save Q", From::kConfiguration, answer("Q"), "", mainRedrawn, kMainTitle, true},
      {"save q", From::kConfiguration, answer("q"), "", mainRedrawn, kMainTitle, true},
      {"leave X", From::kConfiguration, answer("x"), "", mainRedrawn, kMainTitle, false},
      {"empty answer", From::kConfiguration, answer(""), "", configurationKept, kConfigurationTitle, false},
      {"two letters", From::kConfiguration, answer("ab"), "", configurationKept, kConfigurationTitle, false},
      {"N", From::kConfiguration, answer("N"), "", configurationKept, kConfigurationTitle, false},
      {"digit", From::kConfiguration, answer("1"), "", configurationKept, kConfigurationTitle, false},
      {"blank", From::kConfiguration, answer(" "), "", configurationKept, kConfigurationTitle, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MemoryFileSystem fs;
    // The flags 0, 5 and 7 take the three ways through Toggle. Node 99 does not match the address
    // 2:250/10, and a save puts 10 there, so even a save without edits changes the bytes.
    const std::string before = ConfigImage([](ConfigRecord& r) {
      r.attachFlag = 0;
      r.directFlag = 5;
      r.coordinatorFlag = 7;
      // What a save derives again, so that a save shows in the bytes.
      r.ownNode = 99;
    });
    fs.AddFile(kConfigHostPath, before);
    fs.AddFile("/IBBS/VELDNODE.LST", "2:250/10\r\nA\r\n");
    platform::ScriptedTerminal terminal;
    platform::Console console(terminal);
    SetupMenus menus(fs, console, kSplitsSubject);
    if (c.from == From::kMain) {
      menus.DrawMainMenu();
    } else {
      ASSERT_TRUE(menus.EnterConfigurationMenu().ok());
    }
    std::string picture;
    // Rows 22 and 23 are left out: prompts and messages may change without the menu being drawn
    // anew.
    for (int row = 1; row <= 21; ++row)
      picture += console.screen().RowText(row) + support::RowColours(console.screen(), row);
    terminal.Type(c.typed);
    auto step = c.event(menus);
    ASSERT_TRUE(step.ok()) << step.status().ToString();
    EXPECT_EQ(step->next, c.expected.next);
    EXPECT_EQ(step->redrawn, c.expected.redrawn);
    EXPECT_EQ(console.screen().RowText(1), c.title);
    // A step that reports no redraw must leave the menu the same cell for cell; one that ends the
    // setup is not held to this.
    if (!c.expected.redrawn && c.expected.next != SetupState::kEnded) {
      std::string after;
      for (int row = 1; row <= 21; ++row)
        after += console.screen().RowText(row) + support::RowColours(console.screen(), row);
      EXPECT_EQ(after, picture) << "an ignored event changed the screen";
    }
    // Checks both ways: a save must change the bytes, and the other events must leave them alone.
    EXPECT_EQ(*fs.FileBytes(kConfigHostPath) != before, c.saved);
  }
}

TEST_F(SetupMenusTest, NodeListCompilerRunsFromTheMainMenu) {
  fs_.AddFile(kConfigHostPath, ConfigImage());
  fs_.AddFile("/IBBS/VELDNODE.LST", "2:250/10\r\nA\r\n2:250/11\r\nB\r\n2:250/12\r\nC\r\n");
  menus_.DrawMainMenu();
  terminal_.Type("x");  // the compiler's key
  auto step = menus_.MainMenuKey(Character('n'));
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, (SetupStep{SetupState::kMainMenu, true}));
  EXPECT_EQ(fs_.FileBytes("/IBBS/veldnode.dat")->size(), 123u);
  EXPECT_EQ(screen().RowText(1), kMainTitle);
  EXPECT_EQ(screen().RowText(7), "");
  // The compiler read the configuration into the setup's record.
  EXPECT_EQ(menus_.settings().record.ownNode, 10);
}

// Whole walks through RunSetup.
class RunSetupTest : public SetupMenusTest {
 protected:
  // Queues the whole script at once and then lets RunSetup read it with menus of its own; menus_
  // of the fixture takes no part, but screen() shows the result, as the console is shared.
  platform::Status Run(std::string_view typed) {
    terminal_.Type(typed);
    return RunSetup(fs_, console_, kSplitsSubject);
  }
};

TEST_F(RunSetupTest, SavesEditsAndTogglesWhenThereWasNoFile) {
  // The key c enters the menu at once, so the \r after it is an empty answer and prompts again.
  // Then come g and its path, k for the co-ordinator flag, and q to save; the last q is a single
  // key at the main menu.
  ASSERT_TRUE(Run("c\rg\rc:\\fd\\in\rk\rq\rq").ok());
  const auto bytes = fs_.FileBytes(kConfigHostPath);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 510u);
  // Builds the same result without the menus, from the defaults and the two changes, so that the
  // files can be compared whole.
  SetupSettings expected;
  TakeDefaultSettings(expected);
  expected.inboundDir = "C:\\FD\\IN";
  expected.coordinatorFlag = 5;
  platform::MemoryFileSystem reference;
  ASSERT_TRUE(SaveSetupSettings(reference, expected).ok());
  EXPECT_EQ(*bytes, *reference.FileBytes(kConfigHostPath));
  // The inbound directory starts at byte 310, in capitals and filled up to 60 with blanks.
  EXPECT_EQ(bytes->substr(310, 60), Padded("C:\\FD\\IN", 60));
  EXPECT_EQ(static_cast<int>((*bytes)[433]), 5);
  // Q of the main menu leaves the main menu on the screen for the caller.
  EXPECT_EQ(screen().RowText(1), kMainTitle);
}

TEST_F(RunSetupTest, LeavingWithXDropsTheEdits) {
  const std::string before = ConfigImage();
  fs_.AddFile(kConfigHostPath, before);
  // Edit, leave with X, come back: the file's values, not the edit.
  ASSERT_TRUE(Run("c\rl\rSomeone Else\rx\rc").ok());
  EXPECT_EQ(screen().RowText(1), kConfigurationTitle);
  EXPECT_EQ(screen().RowText(14), "(L) Sysop Name: Jane Doe");
  EXPECT_EQ(*fs_.FileBytes(kConfigHostPath), before);
}

TEST_F(RunSetupTest, InputThatEndsEarlySavesNothing) {
  // The input ends at the option prompt, inside a text, after finished edits, and on a q without
  // Enter, which is no answer and so saves nothing.
  for (const char* typed : {"c", "c\rl\rSomeone", "c\rl\rSomeone Else\rk\r", "c\ra\r1:2/3\rq"}) {
    SCOPED_TRACE(typed);
    platform::MemoryFileSystem fs;
    platform::ScriptedTerminal terminal;
    platform::Console console(terminal);
    terminal.Type(typed);
    ASSERT_TRUE(RunSetup(fs, console, kSplitsSubject).ok());
    // Reading the configuration creates the file empty; nothing is saved.
    EXPECT_EQ(fs.FileBytes(kConfigHostPath).value_or(""), "");
  }
}

TEST_F(RunSetupTest, PassesAFailedSaveUp) {
  // The next write fails with error 28, and the same number must come out of RunSetup:
  // SaveAndLeave, ConfigurationAnswer and the loop each pass the status on. The last q is not
  // read.
  fs_.FailNext(platform::FileOperation::kWrite, 28);
  platform::Status status = Run("c\rq\rq");
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.errorNumber(), 28);
}

}  // namespace
}  // namespace tarnwick::config

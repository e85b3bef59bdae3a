/*
 * Draws two menu screens and turns keys and typed lines into changes of one working copy of the
 * settings, settings_. RunSetup asks for input, hands it to the menu it is in and moves to the
 * state named by the returned SetupStep; the handlers do the drawing, not the loop. Entering the
 * configuration menu reads the copy anew, edits and toggles change it in memory, and Q writes it
 * once the addresses pass their check. Input that ends leaves the setup without a save. Messages
 * go to row 23 after a redraw, since a redraw clears the screen.
 */
#include "config/setup_menu.h"

#include <string>

#include "config/ftn_address.h"
#include "config/node_list.h"
#include "platform/record_bytes.h"

namespace tarnwick::config {
namespace {

using platform::DosColour;
constexpr DosColour kGrey = DosColour::kLightGrey;
constexpr DosColour kGreen = DosColour::kGreen;
constexpr DosColour kLightGreen = DosColour::kLightGreen;
constexpr DosColour kLightCyan = DosColour::kLightCyan;
constexpr DosColour kLightRed = DosColour::kLightRed;
constexpr DosColour kLightMagenta = DosColour::kLightMagenta;
constexpr DosColour kYellow = DosColour::kYellow;
constexpr DosColour kWhite = DosColour::kWhite;

constexpr int kPromptRow = 22;
constexpr int kMessageRow = 23;

// The prompt of each item that takes a typed text, and the column the
// typing starts in.
struct TypedPrompt {
  char letter;
  const char* prompt;
  int column;
};
// The column is where ReadLine puts its "? ", with the typed text two columns on: item B has a
// prompt of 19 characters and column 20. A letter here also needs an entry in DirectoryItems or
// kNamedTexts, or EditText takes it for no edit.
constexpr TypedPrompt kTypedPrompts[] = {
    {'A', "Your Network Address : ", 25},
    {'B', "Route to Address : ", 20},
    {'C', "Full Path to VELDRIS [NO \\]:", 29},
    {'D', "Full Path to TARNWICK [NO \\]:", 31},
    {'E', "Full Path to IBBS Data Dir [NO \\]:", 36},
    {'F', "Full Path to *.MSG Dir [NO \\]:", 32},
    {'G', "Path to Inbound Files Dir [NO \\]:", 35},
    {'H', "Path to TARNWICK Log Files Dir [NO \\]:", 40},
    {'L', "Full Sysop Name : ", 19},
    {'M', "Full BBS Name : ", 17},
};

template <std::size_t N>
constexpr std::size_t WidthOf(platform::FixedText<N> ConfigRecord::*) {
  return N;
}

// The typed items that are no directories: their labels, the widths of
// their fields and their texts in the working copy.
struct NamedText {
  char letter;
  const char* label;
  std::size_t width;
  std::string SetupSettings::*value;
};
const NamedText kNamedTexts[] = {
    {'A', "Your Network Address", WidthOf(&ConfigRecord::ownAddress), &SetupSettings::ownAddress},
    {'B', "Route To Address", WidthOf(&ConfigRecord::routeAddress), &SetupSettings::routeAddress},
    {'L', "Sysop Name", WidthOf(&ConfigRecord::sysopName), &SetupSettings::sysopName},
    {'M', "BBS Name", WidthOf(&ConfigRecord::bbsName), &SetupSettings::bbsName},
};

void PrintPiece(platform::Console& console, DosColour colour, std::string_view text) {
  console.SetColour(colour);
  console.Print(text);
}

// "(" letter ")" label, each in its colour; the caller ends the line.
void PrintOption(platform::Console& console, int row, DosColour openColour, char letter, DosColour letterColour,
                 std::string_view label) {
  console.MoveTo(row, 1);
  PrintPiece(console, openColour, "(");
  PrintPiece(console, letterColour, std::string(1, letter));
  PrintPiece(console, kGreen, ")");
  PrintPiece(console, kLightGreen, label);
}

// Writes in the current colour and leaves the cursor behind the blanks, so a caller sets the
// colour first and moves the cursor back afterwards.
void PrintBlanks(platform::Console& console, int row, int count) {
  console.MoveTo(row, 1);
  console.Print(std::string(static_cast<std::size_t>(count), ' '));
}

std::string Letters(const std::vector<char>& letters) {
  std::string text;
  for (char letter : letters) {
    text += ' ';
    text += letter;
  }
  return text;
}

}  // namespace

// A directory can fail both checks, and its letter then stands in both lists. Detail lines are
// appended in item order to what the vector already holds.
std::string DirectoryWarning(platform::FileSystem& fs, const ConfigRecord& record, SplitsSubject splitsSubject,
                             std::vector<std::string>* detailLines) {
  std::vector<char> missing;
  std::vector<char> split;
  for (const DirectoryItem& item : DirectoryItems()) {
    // The directory the runs will use, blanks around it no part of it.
    const std::string directory = DirectoryText(record.*item.field);
    const std::string shown = "saved, but (" + std::string(1, item.letter) + ") " + item.label + " " + directory;
    if (splitsSubject(directory)) {
      split.push_back(item.letter);
      if (detailLines != nullptr) detailLines->push_back(shown + ": holds a blank or a comma");
    }
    // A name inside resolves only when every component of the directory is
    // there and is a directory.
    if (!fs.Resolve(platform::JoinDosPath(directory, "X")).ok()) {
      missing.push_back(item.letter);
      if (detailLines != nullptr) detailLines->push_back(shown + ": no such directory");
    }
  }
  if (missing.empty() && split.empty()) return std::string();
  std::string text = "Saved. Check";
  if (!missing.empty()) text += " - not found:" + Letters(missing);
  if (!split.empty()) text += " - blank or comma:" + Letters(split);
  return text;
}

// Leaves the cursor at row 8, column 8 in white, right behind the seven characters of "Option:",
// where the key is awaited.
void SetupMenus::DrawMainMenu() {
  console_.Clear();
  console_.SetColour(kGrey);
  console_.MoveTo(1, 1);
  console_.PrintLine("TARNWICK Setup Utility v2.2.1");
  PrintOption(console_, 3, kGrey, 'C', kLightCyan, " Configure TARNWICK");
  console_.PrintLine("");
  PrintOption(console_, 4, kGreen, 'N', kLightCyan, " Nodelist Compiler");
  console_.PrintLine("");
  PrintOption(console_, 5, kGreen, 'Q', kWhite, " Quit Setup");
  console_.PrintLine("");
  console_.SetColour(kYellow);
  PrintBlanks(console_, 8, 40);
  console_.MoveTo(8, 1);
  console_.Print("Option:");
  console_.SetColour(kWhite);
  console_.MoveTo(8, 8);
}

// Acts on a single key, without Enter. Errors of reading the settings or of the compile go up to
// the caller; an ignored key leaves the screen alone and says so with redrawn false.
platform::Result<SetupStep> SetupMenus::MainMenuKey(const platform::Key& key) {
  if (key.kind == platform::Key::Kind::kEndOfInput) return SetupStep{SetupState::kEnded, false};
  if (key.kind != platform::Key::Kind::kCharacter) return SetupStep{SetupState::kMainMenu, false};
  switch (platform::UpperAz(static_cast<char>(key.character))) {
    case 'C':
      TW_RETURN_IF_ERROR(EnterConfigurationMenu());
      return SetupStep{SetupState::kConfigurationMenu, true};
    case 'Q':
      return SetupStep{SetupState::kEnded, false};
    case 'N':
      // The compile works on the record inside the working copy and uses the same console, so the
      // main menu is drawn again after it.
      TW_RETURN_IF_ERROR(CompileNodeList(fs_, console_, settings_.record, errors_));
      DrawMainMenu();
      return SetupStep{SetupState::kMainMenu, true};
    default:
      return SetupStep{SetupState::kMainMenu, false};
  }
}

// Reads at each entry, which is what drops edits left behind by X. When the read fails nothing is
// drawn and the caller gets the error.
platform::Status SetupMenus::EnterConfigurationMenu() {
  TW_RETURN_IF_ERROR(ReadSetupSettings(fs_, settings_));
  DrawConfigurationMenu();
  return platform::Status::Ok();
}

void SetupMenus::DrawConfigurationMenu() {
  const bool coordinator = CoordinatorFlagOn(settings_.coordinatorFlag);
  console_.Clear();
  console_.SetColour(kGrey);
  console_.MoveTo(1, 1);
  console_.PrintLine("TARNWICK V2.2.1 Configuration Menu.");

  struct Item {
    char letter;
    DosColour letterColour;
    std::string label;
    std::string value;
    DosColour valueColour;
  };
  std::vector<Item> items = {
      {'A', kYellow, " Your Network Address: ", settings_.ownAddress, kWhite},
      {'B', kYellow, " Route To Address: ", coordinator ? "USING NODELIST" : settings_.routeAddress,
       coordinator ? kLightMagenta : kWhite},
  };
  for (const DirectoryItem& directory : DirectoryItems()) {
    // Built by appends: GCC 12 at -O3 reports a false -Wrestrict overlap for
    // `"literal" + std::string&&`.
    std::string label(" ");
    label += directory.label;
    label += ": ";
    items.push_back({directory.letter, kYellow, label, settings_.Directory(directory), kWhite});
  }
  items.insert(
      items.end(),
      {
          {'I', kYellow, " Attach Flag [Toggle]: ", settings_.attachFlag == kFlagOn ? "CRASH" : "HOLD", kWhite},
          {'J', kYellow, " Direct Flag [Toggle]: ", settings_.directFlag == kFlagOn ? "YES" : "NO", kWhite},
          {'K', kYellow, " Co Ordinator [Toggle]: ", coordinator ? "YES" : "NO", kWhite},
          {'L', kYellow, " Sysop Name: ", settings_.sysopName, kWhite},
          {'M', kYellow, " BBS Name: ", settings_.bbsName, kWhite},
          {'Q', kLightCyan, " Exit & Save", "", kWhite},
          {'X', kWhite, " Exit NO Save", "", kWhite},
      });
  // Fifteen items, six of them directories, fill rows 3 to 17, clear of the prompt on row 22.
  int row = 3;
  for (const Item& item : items) {
    PrintOption(console_, row++, kGreen, item.letter, item.letterColour, item.label);
    console_.SetColour(item.valueColour);
    console_.PrintLine(item.value);
  }
}

std::optional<std::string> SetupMenus::AskOption() {
  console_.SetColour(kYellow);
  PrintBlanks(console_, kPromptRow, 60);
  console_.MoveTo(kPromptRow, 1);
  console_.Print("Option:");
  console_.SetColour(kWhite);
  console_.MoveTo(kPromptRow, 8);
  std::optional<std::string> answer = console_.ReadLine();
  if (!answer) return std::nullopt;
  // Cleared after the answer and not before, so a message on row 23 stays readable while the sysop
  // types.
  PrintBlanks(console_, kPromptRow, 60);
  PrintBlanks(console_, kMessageRow, 60);
  return answer;
}

// Tries the typed items first, then the toggles and the two ways out. An answer that is not
// exactly one character is ignored, so Enter alone just prompts again.
platform::Result<SetupStep> SetupMenus::ConfigurationAnswer(std::string_view answer) {
  const SetupStep promptAgain{SetupState::kConfigurationMenu, false};
  if (answer.size() != 1) return promptAgain;
  const char letter = platform::UpperAz(answer[0]);
  if (std::optional<SetupStep> edited = EditText(letter)) return *edited;
  switch (letter) {
    case 'I':
      return Toggle(settings_.attachFlag);
    case 'J':
      return Toggle(settings_.directFlag);
    case 'K':
      return Toggle(settings_.coordinatorFlag);
    case 'Q':
      return SaveAndLeave();
    case 'X':
      // Nothing is undone here: the edits stay in settings_ until EnterConfigurationMenu reads the
      // settings over them.
      DrawMainMenu();
      return SetupStep{SetupState::kMainMenu, true};
    default:
      return promptAgain;
  }
}

// Joins two tables by letter: the prompt from kTypedPrompts, the label, width and target string
// from DirectoryItems or kNamedTexts. The string is handed to Edit by reference, so the edit lands
// in the working copy.
std::optional<SetupStep> SetupMenus::EditText(char letter) {
  const TypedPrompt* prompt = nullptr;
  for (const TypedPrompt& typed : kTypedPrompts) {
    if (typed.letter == letter) prompt = &typed;
  }
  if (prompt == nullptr) return std::nullopt;
  // The directories are typed like DOS paths, in capitals.
  for (const DirectoryItem& item : DirectoryItems()) {
    if (item.letter != letter) continue;
    return Edit(EditItem{item.letter, item.label, kDirectoryWidth}, settings_.Directory(item), prompt->prompt,
                prompt->column, /*upperCase=*/true);
  }
  for (const NamedText& named : kNamedTexts) {
    if (named.letter != letter) continue;
    return Edit(EditItem{named.letter, named.label, named.width}, settings_.*named.value, prompt->prompt,
                prompt->column, /*upperCase=*/false);
  }
  return std::nullopt;
}

platform::Result<SetupStep> SetupMenus::SaveAndLeave() {
  // An address that is no zone:net/node would name every packet and
  // netmail wrongly, and nothing would arrive: refused before anything
  // is written, the edits kept for the sysop to mend.
  std::optional<std::string_view> refusedBecause = UnsavableAddressReason();
  if (!refusedBecause) {
    // The save makes its own check of the own address, and that refusal takes the same path as the
    // one above. Other failures leave as an error, with the configuration menu still on the
    // screen.
    TW_ASSIGN_OR_RETURN(SaveOutcome outcome, SaveSetupSettings(fs_, settings_));
    if (outcome == SaveOutcome::kOwnAddressOutOfRange) refusedBecause = kOwnAddressNotSaved;
  }
  if (refusedBecause) {
    console_.ShowAt(kMessageRow, 1, kLightRed, *refusedBecause);
    TellOffTerminal({std::string(*refusedBecause)});
    return SetupStep{SetupState::kConfigurationMenu, false};
  }
  // The warning must follow this call, which clears the screen and with it row 23.
  DrawMainMenu();
  // Saved all the same: a directory may be made after the setup, but the
  // sysop should know now that the runs will fail on it.
  std::vector<std::string> details;
  const std::string warning = DirectoryWarning(fs_, settings_.record, splitsSubject_, &details);
  if (!warning.empty()) {
    console_.ShowAt(kMessageRow, 1, kLightRed, warning);
    console_.SetColour(kWhite);
    console_.MoveTo(8, 8);
    TellOffTerminal(details);
  }
  return SetupStep{SetupState::kMainMenu, true};
}

// An empty line keeps the old value, and a line cut short by the end of input stores nothing. The
// value takes the whole typed text, even beyond the field's width.
SetupStep SetupMenus::Edit(const EditItem& item, std::string& value, std::string_view prompt, int column,
                           bool upperCase) {
  console_.SetColour(kLightGreen);
  PrintBlanks(console_, kPromptRow, 70);
  console_.MoveTo(kPromptRow, 1);
  console_.Print(prompt);
  console_.SetColour(kLightCyan);
  console_.MoveTo(kPromptRow, column);
  std::optional<std::string> typed = console_.ReadLine();
  if (!typed) return SetupStep{SetupState::kEnded, false};
  if (!typed->empty()) value = upperCase ? platform::UpperAz(*typed) : *typed;
  // Clears the screen, prompt row included, so the cut message can only be shown after it.
  DrawConfigurationMenu();
  // The save keeps the field's width of a longer text: said now, while the
  // sysop can still type it again.
  if (!typed->empty() && typed->size() > item.width) {
    const std::string cut = CutMessage(item, typed->size());
    console_.ShowAt(kMessageRow, 1, kLightRed, cut);
    TellOffTerminal({cut});
  }
  return SetupStep{SetupState::kConfigurationMenu, true};
}

// Starts from a std::string because adding a char to a bare literal would move a pointer. Eighty
// bytes typed for item H give "Cut: (H) Logs Path keeps 60 of 80 bytes typed".
std::string CutMessage(const EditItem& item, std::size_t typedBytes) {
  return std::string("Cut: (") + item.letter + ") " + item.label + " keeps " + std::to_string(item.width) + " of " +
         std::to_string(typedBytes) + " bytes typed";
}

// The own address is judged first, and for a co-ordinator as well, so its reason hides one of the
// route-to address. The returned views point at constants and stay valid after the call.
std::optional<std::string_view> SetupMenus::UnsavableAddressReason() const {
  switch (CheckAddressForm(settings_.ownAddress)) {
    case AddressForm::kNotFullForm:
      return kOwnAddressNotAnAddress;
    case AddressForm::kOutOfRange:
      return kOwnAddressNotSaved;
    case AddressForm::kUsable:
      break;
  }
  // The co-ordinator sends by its node table; item B shows no address then.
  if (CoordinatorFlagOn(settings_.coordinatorFlag)) return std::nullopt;
  switch (CheckAddressForm(settings_.routeAddress)) {
    case AddressForm::kNotFullForm:
      return kRouteAddressNotAnAddress;
    case AddressForm::kOutOfRange:
      return kRouteAddressNotSaved;
    case AddressForm::kUsable:
      break;
  }
  return std::nullopt;
}

// Does nothing without a stream or on an interactive terminal, where the screen already carries
// the message.
void SetupMenus::TellOffTerminal(const std::vector<std::string>& lines) {
  if (errors_ == nullptr || console_.interactive()) return;
  for (const std::string& line : lines) *errors_ << "tarnwick: " << line << '\n';
  errors_->flush();
}

// The flag is a reference into the working copy, so a toggle reaches the file with the next save.
SetupStep SetupMenus::Toggle(std::uint8_t& flag) {
  // Only the two values the setup writes are toggled; another one read from
  // the file is left as it is and written back.
  if (flag == 0) {
    flag = kFlagOn;
  } else if (flag == kFlagOn) {
    flag = 0;
  } else {
    return SetupStep{SetupState::kConfigurationMenu, false};
  }
  DrawConfigurationMenu();
  return SetupStep{SetupState::kConfigurationMenu, true};
}

// Feeds the main menu with single keys and the configuration menu with whole lines. The first
// screen is drawn before the loop, because the handlers draw in answer to input and the loop
// itself draws nothing.
platform::Status RunSetup(platform::FileSystem& fs, platform::Console& console, SplitsSubject splitsSubject,
                          std::ostream* errors) {
  SetupMenus menus(fs, console, splitsSubject, errors);
  menus.DrawMainMenu();
  SetupState state = SetupState::kMainMenu;
  while (state != SetupState::kEnded) {
    if (state == SetupState::kMainMenu) {
      TW_ASSIGN_OR_RETURN(SetupStep step, menus.MainMenuKey(console.WaitKey()));
      state = step.next;
    } else {
      std::optional<std::string> answer = menus.AskOption();
      if (!answer) break;
      TW_ASSIGN_OR_RETURN(SetupStep step, menus.ConfigurationAnswer(*answer));
      state = step.next;
    }
  }
  return platform::Status::Ok();
}

}  // namespace tarnwick::config

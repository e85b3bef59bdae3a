// "-SETUP": the main menu and the configuration menu.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/setup_settings.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::config {

// Whether the mailer would split a netmail subject that names a file under
// `path` (the mailer convention's rule: the convention is above the setup,
// so that its caller hands the rule in).
using SplitsSubject = bool (*)(std::string_view path);

// Runs the setup until Q of the main menu (or the end of input off a
// terminal, which leaves as Q does). The caller then clears the screen,
// sets colour 7 and ends the program. Off a terminal, where nothing of the
// screen is printed, what the setup refuses or warns of (a save refused, a
// directory that cannot work, a node list compile refused) goes to `errors`
// as well, when given. `splitsSubject` judges the saved directories.
platform::Status RunSetup(platform::FileSystem& fs, platform::Console& console, SplitsSubject splitsSubject,
                          std::ostream* errors = nullptr);
inline platform::Status RunSetup(platform::FileSystem& fs, platform::Console& console, SplitsSubject splitsSubject,
                                 std::ostream& errors) {
  return RunSetup(fs, console, splitsSubject, &errors);
}

// The menus one event at a time, as RunSetup drives them; tests use them to
// walk the states.
enum class SetupState { kMainMenu, kConfigurationMenu, kEnded };

struct SetupStep {
  SetupState next = SetupState::kMainMenu;
  bool redrawn = false;  // the screen of `next` was drawn anew
  bool operator==(const SetupStep&) const = default;
};

// The row 23 texts of a save refused for its own or its route-to address;
// no longer than the 60 blanks that clear the row. The route-to address is
// checked only while this node is no co-ordinator (item B shows it).
inline constexpr char kOwnAddressNotSaved[] = "Not Saved: Network Address number outside -32768..32767";
inline constexpr char kOwnAddressNotAnAddress[] = "Not Saved: Network Address must be zone:net/node";
inline constexpr char kRouteAddressNotSaved[] = "Not Saved: Route To Address number outside -32768..32767";
inline constexpr char kRouteAddressNotAnAddress[] = "Not Saved: Route To Address must be zone:net/node";

// After a save, the directories (items C to H) that cannot work as saved:
// one that does not exist, or whose path the mailer would split in a
// netmail's subject (`splitsSubject`). Each is judged as the runs take it
// (DirectoryText: the blanks around it are no part of it). Shown on row 23 of the main menu,
// naming the items by their letters; empty when all is well.
std::string DirectoryWarning(platform::FileSystem& fs, const ConfigRecord& record, SplitsSubject splitsSubject,
                             std::vector<std::string>* detailLines = nullptr);

// An item of the configuration menu that takes a typed text, and the width
// of its field in TARNWICK.CFG.
struct EditItem {
  char letter;
  const char* label;  // as the menu shows it
  std::size_t width;
};
// The row 23 text after a text longer than its field was typed: the save
// keeps the first `width` bytes. At most 60 bytes long.
std::string CutMessage(const EditItem& item, std::size_t typedBytes);

class SetupMenus {
 public:
  SetupMenus(platform::FileSystem& fs, platform::Console& console, SplitsSubject splitsSubject,
             std::ostream* errors = nullptr)
      : fs_(fs), console_(console), splitsSubject_(splitsSubject), errors_(errors) {}

  void DrawMainMenu();
  // One key at the main menu: C enters the configuration menu, N compiles
  // the node list and draws the main menu again, Q (or the end of input)
  // ends the setup, anything else is ignored.
  platform::Result<SetupStep> MainMenuKey(const platform::Key& key);

  // Reads the working copy from TARNWICK.CFG (or the defaults) and draws.
  platform::Status EnterConfigurationMenu();
  void DrawConfigurationMenu();
  // The option prompt on row 22; rows 22 and 23 are cleared after the
  // answer. Nothing when input ends first.
  std::optional<std::string> AskOption();
  // Acts on an answer of the option prompt; an edit takes its line here.
  platform::Result<SetupStep> ConfigurationAnswer(std::string_view answer);

  SetupSettings& settings() { return settings_; }

 private:
  // The edit of the item of `letter`, when it takes a typed text.
  std::optional<SetupStep> EditText(char letter);
  SetupStep Edit(const EditItem& item, std::string& value, std::string_view prompt, int column, bool upperCase);
  // Q of the configuration menu: saves and returns to the main menu, or
  // refuses the save and stays.
  platform::Result<SetupStep> SaveAndLeave();
  SetupStep Toggle(std::uint8_t& flag);
  // Why the addresses may not be saved; nothing when both may.
  std::optional<std::string_view> UnsavableAddressReason() const;
  void TellOffTerminal(const std::vector<std::string>& lines);

  platform::FileSystem& fs_;
  platform::Console& console_;
  SplitsSubject splitsSubject_;
  std::ostream* errors_;
  SetupSettings settings_;
};

}  // namespace tarnwick::config

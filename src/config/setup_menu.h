// "-SETUP": the main menu and the configuration menu.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/setup_settings.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::config {

// Runs the setup until Q of the main menu (or the end of input off a
// terminal, which leaves as Q does). The caller then clears the screen,
// sets colour 7 and ends the program.
platform::Status RunSetup(platform::FileSystem& fs, platform::Console& console);

// The menus one event at a time, as RunSetup drives them; tests use them to
// walk the states.
enum class SetupState { kMainMenu, kConfigurationMenu, kEnded };

struct SetupStep {
  SetupState next = SetupState::kMainMenu;
  bool redrawn = false;  // the screen of `next` was drawn anew
  bool operator==(const SetupStep&) const = default;
};

// The row 23 text of a save refused for its own address; no longer than the
// 60 blanks that clear the row.
inline constexpr char kOwnAddressNotSaved[] = "Not Saved: Network Address number outside -32768..32767";

class SetupMenus {
 public:
  SetupMenus(platform::FileSystem& fs, platform::Console& console) : fs_(fs), console_(console) {}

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
  SetupStep Edit(std::string& value, std::string_view prompt, int column, bool upperCase);
  SetupStep Toggle(std::uint8_t& flag);

  platform::FileSystem& fs_;
  platform::Console& console_;
  SetupSettings settings_;
};

}  // namespace tarnwick::config

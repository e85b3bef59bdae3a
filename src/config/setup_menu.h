// "-SETUP": the main menu and the configuration menu.
#pragma once

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::config {

// Runs the setup until Q of the main menu (or the end of input off a
// terminal, which leaves as Q does). The caller then clears the screen,
// sets colour 7 and ends the program.
platform::Status RunSetup(platform::FileSystem& fs, platform::Console& console);

}  // namespace tarnwick::config

// Placeholder until the setup menus land.
#include "config/setup_menu.h"

namespace tarnwick::config {

platform::Status RunSetup(platform::FileSystem&, platform::Console&) { return platform::Status::Ok(); }

}  // namespace tarnwick::config

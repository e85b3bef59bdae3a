// The fixed picture of every exchange run: the block-letter banner, the
// version, the frame (rows 8 to 21, columns 2 to 79) and the counter labels.
// The exchange runs write their mode titles and counters into it with
// Console::ShowAt.
#pragma once

#include <array>
#include <string>

#include "platform/console.h"

namespace tarnwick::run {

// The four banner rows in code page 437, each 11 blanks and the name.
const std::array<std::string, 4>& BannerRows();

// Draws the picture on a screen cleared at the start of the run; leaves the
// colour at 7. Clears nothing itself.
void PaintStatusScreen(platform::Console& console);

}  // namespace tarnwick::run

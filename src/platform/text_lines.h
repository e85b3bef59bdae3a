// Text files read line by line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tarnwick::platform {

// Splits text into lines at CR LF or LF (the line end is not part of a line).
// A last line without a line end is a line; an empty text has no lines.
// With `stopAtEndOfFileMark`, a byte 26 ends the text.
std::vector<std::string> SplitTextLines(std::string_view text, bool stopAtEndOfFileMark = false);

// Reads the whole file and splits it as above.
Result<std::vector<std::string>> ReadTextLines(File& file, bool stopAtEndOfFileMark = false);

// Reads the whole file as bytes.
Result<std::string> ReadAll(File& file);

}  // namespace tarnwick::platform

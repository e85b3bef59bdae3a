// tarnwickctl set-category: one category of VELDRIS.GRP written as the list
// door writes it, for a co-ordinator whose door has not set up its table.
#pragma once

#include <string>

#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::ctl {

// Writes `name` (UTF-8, in code page 437 at most the width of categoryText)
// as category `number` (1..40) of VELDRIS.GRP in item C: the whole record at its
// position, its categoryWord kept. A file that is missing is created, and
// one that holds fewer than 40 whole records gets the missing ones empty
// (blank text, word 0), so that the table is whole. Records beyond the 40th
// stay. Nothing is written when the number or the name does not fit, or the
// name holds a control byte (0x00-0x1F, 0x7F in code page 437). What was
// written is flushed before the report says so.
platform::Result<Report> SetCategory(platform::FileSystem& fs, int number, const std::string& name);

}  // namespace tarnwick::ctl

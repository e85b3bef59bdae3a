// Checks the order of a run's file steps, as `strace -f -y` recorded them
// from the built program, against the rules that keep data through a power
// cut:
//
// - every file whose data a later step depends on is flushed (fsync,
//   fdatasync, or syncfs / sync of everything) after its last write and
//   before any delete or rename (the step that may take away the data's
//   only other copy, or put the file in the other's place);
// - every name the run made (a new file, a link of a file with no name, the
//   target of a rename) has its directory flushed after it was made and
//   before any delete (the data's source goes), unless the name is gone
//   again by then.
//
// Files whose contents nothing depends on (the log, the listings) are
// passed over, and so is a file at the very step that deletes it.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::support {

struct FlushTraceRules {
  // The run's working directory: relative paths in the trace are below it.
  std::string workingDirectory;
  // Only steps on paths below this directory count.
  std::string root;
  // Files (their host paths) that were there before the run: an open that
  // creates one of these makes no new name.
  std::set<std::string> existingFiles;
  // File names (lower case) whose contents nothing depends on.
  std::set<std::string> notData;
  // File names (lower case) of notes that are written and flushed before
  // what they describe, and whose emptying (a truncate to 0, or a write of
  // `emptiedHeader` bytes at offset 0, their header zeroed) loses nothing:
  // an emptied note that a power cut brings back only describes what is
  // already whole.
  std::set<std::string> emptiedFreely;
  std::size_t emptiedHeader = 0;
};

// One text for each step that breaks a rule, naming the step and the file.
std::vector<std::string> CheckFlushOrder(std::string_view trace, const FlushTraceRules& rules);

}  // namespace tarnwick::support

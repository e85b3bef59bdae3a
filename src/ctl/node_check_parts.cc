// What the parts of tarnwickctl check share (node_check_parts.h): the
// directories as they were found, and the one way a problem is reported.
#include "ctl/node_check_parts.h"

#include <string>
#include <utility>

namespace tarnwick::ctl {

std::string CheckedDirectory::Name() const { return std::string("item ") + item->letter + " (" + item->label + ")"; }

CheckedDirectories::CheckedDirectories() {
  for (std::size_t i = 0; i < all.size(); ++i) all[i].item = &config::DirectoryItems()[i];
}

const CheckedDirectory& CheckedDirectories::Of(
    platform::FixedText<config::kDirectoryWidth> config::ConfigRecord::*field) const {
  for (const CheckedDirectory& directory : all) {
    if (directory.item->field == field) return directory;
  }
  // Every directory field has its item.
  return all.front();
}

void CheckState::Problem(std::string code, std::string what, std::string why, std::string mend) {
  report.ok = false;
  ++problems;
  report.Add("problem", "problem: " + what + ": " + why + "; " + mend)
      .Add("code", code)
      .Add("what", what)
      .Add("why", why)
      .Add("mend", mend);
}

}  // namespace tarnwick::ctl

// The fixed picture of every exchange run: the block-letter banner, the
// version, the frame (rows 8 to 21, columns 2 to 79) and the counter labels,
// and StatusScreen, which writes the runs' mode titles and counters into it.
#pragma once

#include <array>
#include <string>

#include "exchange/run_context.h"
#include "platform/console.h"

namespace tarnwick::run {

// The four banner rows in code page 437, each 11 blanks and the name.
const std::array<std::string, 4>& BannerRows();

// Draws the picture on a screen cleared at the start of the run; leaves the
// colour at 7. Clears nothing itself.
void PaintStatusScreen(platform::Console& console);

// The exchange runs' view of the picture on `console`.
class StatusScreen : public exchange::StatusDisplay {
 public:
  explicit StatusScreen(platform::Console& console) : console_(console) {}

  void ShowMemberTitle(std::string_view title) override;
  void ShowCoordinatorTitle(std::string_view title) override;
  void ClearCoordinatorTitle() override;
  void ShowListCount(std::string_view count) override;
  void ShowCoordinatorListCount(std::string_view count) override;
  void ShowNew(std::string_view count) override;
  void ShowDuplicates(std::string_view count) override;
  void ShowDestination(std::string_view address) override;

 private:
  platform::Console& console_;
};

}  // namespace tarnwick::run

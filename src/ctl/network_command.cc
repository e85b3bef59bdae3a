/*
 * Turns the network command's options into a request, makes the report and the optional file texts
 * from one reading of the network, and writes those files. The steps run in that order, and
 * writing is separate, so a failure while reading leaves no file touched.
 */
#include "ctl/network_command.h"

#include <optional>

#include "ctl/network_report.h"
#include "ctl/report.h"
#include "platform/number_text.h"

namespace tarnwick::ctl {
namespace {

// The lower bound is checked here, so "0" is refused although it is all digits.
std::optional<int> Days(const std::string& text) {
  const std::optional<std::int64_t> value = platform::DigitsValue(text, 5);
  if (!value || *value < 1) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

std::optional<std::string> ParseNetworkOptions(const std::vector<std::pair<std::string, std::string>>& options,
                                               NetworkRequest& request) {
  for (const auto& [name, value] : options) {
    if (name == "--days" || name == "--silent") {
      const std::optional<int> days = Days(value);
      if (!days) return name + " wants a whole number of days from 1 to 99999, not " + value;
      (name == "--days" ? request.network.days : request.network.silentDays) = *days;
    } else if (name == "--binkd") {
      // Stored before the check for an empty value, which covers the file options only.
      request.network.binkdConfig = value;
    } else if (value.empty()) {
      return name + " needs a file name";
    } else {
      (name == "--metrics" ? request.metricsFile : request.htmlFile) = value;
    }
  }
  return std::nullopt;
}

platform::Result<NetworkOutput> MakeNetwork(platform::FileSystem& fs, const NetworkRequest& request, bool forPeople) {
  // Whole seconds from nanoseconds, the unit the page's day arithmetic uses.
  const std::int64_t now = fs.FileTimeNow() / 1'000'000'000;
  TW_ASSIGN_OR_RETURN(const NetworkView view, ReadNetwork(fs, request.network, now));
  NetworkOutput output{NetworkReport(view, forPeople), {}};
  if (!request.metricsFile.empty()) output.files.emplace_back(request.metricsFile, NetworkMetrics(view));
  if (!request.htmlFile.empty()) output.files.emplace_back(request.htmlFile, NetworkPage(view));
  return output;
}

platform::Status WriteNetworkFiles(platform::FileSystem& fs, const NetworkOutput& output) {
  // Files written before a failure stay written.
  for (const auto& [file, text] : output.files) TW_RETURN_IF_ERROR(WriteWholeFile(fs, file, text));
  return platform::Status::Ok();
}

}  // namespace tarnwick::ctl

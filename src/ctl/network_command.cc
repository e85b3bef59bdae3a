#include "ctl/network_command.h"

#include <optional>

#include "ctl/ctl.h"
#include "ctl/network_report.h"
#include "ctl/report.h"
#include "platform/number_text.h"

namespace tarnwick::ctl {
namespace {

std::optional<int> Days(const std::string& text) {
  const std::optional<std::int64_t> value = platform::DigitsValue(text, 5);
  if (!value || *value < 1) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

int RunNetworkCommand(platform::FileSystem& fs, const std::vector<std::pair<std::string, std::string>>& options,
                      bool json, std::ostream& out, std::ostream& errors) {
  NetworkOptions network;
  std::string metricsFile;
  std::string htmlFile;
  for (const auto& [name, value] : options) {
    if (name == "--days" || name == "--silent") {
      const std::optional<int> days = Days(value);
      if (!days) {
        errors << "tarnwickctl: " << name << " wants a whole number of days from 1 to 99999, not " << value << "\n"
               << CtlUsage();
        return kExitUsage;
      }
      (name == "--days" ? network.days : network.silentDays) = *days;
    } else if (value.empty()) {
      errors << "tarnwickctl: " << name << " needs a file name\n" << CtlUsage();
      return kExitUsage;
    } else {
      (name == "--metrics" ? metricsFile : htmlFile) = value;
    }
  }
  const std::int64_t now = fs.FileTimeNow() / 1'000'000'000;
  platform::Result<NetworkView> view = ReadNetwork(fs, network, now);
  if (!view.ok()) {
    errors << "tarnwickctl: " << view.status().ToString() << "\n";
    return kExitProblem;
  }
  const Report report = NetworkReport(*view, !json);
  if (json) {
    WriteJson(report, out);
  } else {
    WriteText(report, out);
  }
  for (const auto& [file, text] :
       {std::pair{metricsFile, NetworkMetrics(*view)}, std::pair{htmlFile, NetworkPage(*view)}}) {
    if (file.empty()) continue;
    platform::Status written = WriteWholeFile(fs, file, text);
    if (!written.ok()) {
      errors << "tarnwickctl: " << written.ToString() << "\n";
      return kExitProblem;
    }
  }
  return kExitWell;
}

}  // namespace tarnwick::ctl

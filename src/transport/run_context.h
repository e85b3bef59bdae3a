// What an exchange run works with: the platform, the status screen, the
// loaded configuration, the activity log and the run-wide message numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config_record.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "transport/packet_ledger.h"

namespace tarnwick::transport {

// The activity log as the exchange sees it (TARNWICK.LOG, written by src/run).
class ActivityLogWriter {
 public:
  virtual ~ActivityLogWriter() = default;
  // One log line, the date and time read now; written to the file at once.
  virtual platform::Status WriteLogLine(std::string_view message) = 0;
};

// The largest number an 8.3 message file name (<n>.MSG) holds.
inline constexpr std::int32_t kLargestMessageNumber = 99999999;

// The status screen as the exchange sees it (drawn by src/run): the run's
// mode title and its counters, each text shown where its label says.
class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;
  // A member node's mode title (" INBOUND ", " OUTBOUND ", " CATAGORY UPDATE ").
  virtual void ShowMemberTitle(std::string_view title) = 0;
  // A co-ordinator's mode title, longer and so further left.
  virtual void ShowCoordinatorTitle(std::string_view title) = 0;
  // Blanks over a co-ordinator's title, in the colour last shown.
  virtual void ClearCoordinatorTitle() = 0;
  // Beside "VELDRIS:".
  virtual void ShowListCount(std::string_view count) = 0;
  // Beside "VELDRIS:" one column further right: the co-ordinator's inbound count.
  virtual void ShowCoordinatorListCount(std::string_view count) = 0;
  // Beside "New   :".
  virtual void ShowNew(std::string_view count) = 0;
  // Beside "Dupes :".
  virtual void ShowDuplicates(std::string_view count) = 0;
  // Beside "To Node:": the address a packet was announced to.
  virtual void ShowDestination(std::string_view address) = 0;
};

// Run-wide message numbers (never reset during a run).
struct MessageNumbers {
  std::int32_t highest = 0;  // largest number seen by any scan of this run
  std::int32_t current = 0;  // the last message written, or scan result
};

struct RunContext {
  platform::FileSystem& fs;
  StatusDisplay& display;
  platform::Clock& clock;
  ActivityLogWriter& log;
  const config::ConfigRecord& config;
  const config::RunSettings& settings;
  MessageNumbers messageNumbers{};
  // Where each handled packet is told; none keeps no ledger.
  PacketLedger* ledger = nullptr;
};

}  // namespace tarnwick::transport

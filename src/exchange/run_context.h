// What an exchange run works with: the platform, the status screen, the
// loaded configuration, the activity log and the run-wide message numbers.
// Built by src/run and handed to the runs here, which hand the transport
// only the part each step uses (Mailer, Numbering).
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config_record.h"
#include "exchange/packet_ledger.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "transport/activity_log_writer.h"
#include "transport/mailer_site.h"

namespace tarnwick::exchange {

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

struct RunContext {
  platform::FileSystem& fs;
  StatusDisplay& display;
  platform::Clock& clock;
  transport::ActivityLogWriter& log;
  const config::ConfigRecord& config;
  const config::RunSettings& settings;
  transport::MessageNumbers messageNumbers{};
  // Where each handled packet is told; none keeps no ledger.
  PacketLedger* ledger = nullptr;

  // The mailer's side of the run, as the configuration is now.
  transport::MailerSite Mailer() const {
    return transport::MailerSite{fs, settings.paths, transport::IdentityOf(config, settings)};
  }
  transport::NetmailNumbering Numbering() { return transport::NetmailNumbering{clock, messageNumbers}; }
};

}  // namespace tarnwick::exchange

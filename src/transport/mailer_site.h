// What the mailer side of a run works with: the file system, the run's
// directories and this node's addresses as its netmails carry them (a
// `MailerSite`), the date and the numbers a new netmail takes
// (`NetmailNumbering`), and what a netmail written for a packet says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config_record.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace tarnwick::transport {

// This node as its netmails name it, from TARNWICK.CFG.
struct MailerIdentity {
  std::int16_t zone = 0;        // ownZone, origZone of each netmail
  std::int16_t net = 0;         // ownNet
  std::int16_t node = 0;        // ownNode
  std::string ownAddress;       // the last address of the IBBS and INTL lines
  std::string routeAddress;     // where a member's packets go
  bool coordinator = false;     // a packet goes to the node it was made for
  std::uint16_t attribute = 0;  // NetmailAttribute
  bool direct = false;          // FLAGS KFS DIR
};

MailerIdentity IdentityOf(const config::ConfigRecord& config, const config::RunSettings& settings);

struct MailerSite {
  platform::FileSystem& fs;
  const config::RunPaths& paths;  // dataDir: the packets; netmailDir: the netmails
  MailerIdentity identity;
};

// A netmail's subject holds at most this many bytes of the packet's path.
inline constexpr std::size_t kSubjectSize = 72;

// The largest number an 8.3 message file name (<n>.MSG) holds.
inline constexpr std::int32_t kLargestMessageNumber = 99999999;

// Run-wide message numbers (never reset during a run).
struct MessageNumbers {
  std::int32_t highest = 0;  // largest number seen by any scan of this run
  std::int32_t current = 0;  // the last message written, or scan result
};

// What a new netmail takes: the date it carries and the next of the run's
// numbers.
struct NetmailNumbering {
  platform::Clock& clock;
  MessageNumbers& numbers;
};

// When a file written for the mailer goes to the disk. kNow: flushed before
// it is closed. kByCaller: the caller flushes every file it wrote in one go
// (FileSystem::SyncFileSystems) before it deletes what they hold, so that a
// run of many packets waits for the disk once and not once per file.
enum class Flush { kNow, kByCaller };

// What announcing a packet wrote.
struct Announcement {
  std::string destination;  // the address the packet goes to, as the kludge lines name it
  std::string messageName;  // "<n>.MSG" in the netmail directory
};

}  // namespace tarnwick::transport

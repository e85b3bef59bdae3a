// What an exchange run tells of each packet it handled, once the packet's
// own work is on the disk: the ledger (TARNWICK.LDG) keeps it. A record of
// what happened, never read back by a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::exchange {

enum class LedgerRun { kMemberIn, kMemberOut, kCoordinatorIn, kCoordinatorOut };
enum class LedgerKind { kEntries, kCategories };

struct LedgerEntry {
  LedgerRun run = LedgerRun::kMemberIn;
  std::string node;    // the other node's address, zone:net/node
  std::string packet;  // the packet's name, upper case
  LedgerKind kind = LedgerKind::kEntries;
  std::uint64_t records = 0;                // whole records the packet carried (in) or took (out)
  std::optional<std::uint64_t> added;       // inbound entries: new to the list
  std::optional<std::uint64_t> duplicates;  // inbound entries: found there already
  std::uint64_t bytes = 0;                  // the packet's bytes read (in) or written (out)
  std::optional<std::string> netmail;       // outbound: "<n>.MSG" that announced it; none when
                                            // the records went into a packet still waiting
};

class PacketLedger {
 public:
  virtual ~PacketLedger() = default;
  // Keeps the entry. Never fails the run: a ledger that cannot be written
  // is reported by the ledger itself, and the run goes on as it would have.
  virtual void Record(const LedgerEntry& entry) = 0;
};

}  // namespace tarnwick::exchange

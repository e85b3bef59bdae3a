// A packet the mailer put into the inbound directory, opened for reading
// only through the directory opened at the start of the run, and deleted
// only while it is still the file that was merged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "exchange/run_context.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::exchange {

// A packet modified this recently is taken to be still arriving where no
// lease can tell (one that belongs to another user).
inline constexpr std::int64_t kArrivingNanoseconds = 2'000'000'000;

inline constexpr char kCannotDeletePacket[] = "Could Not Delete ";
// Logged with the name when a packet is kept because the list ended in a
// part record the list door was still writing.
inline constexpr char kPacketLeft[] = "Packet Left For Next Run: ";

struct ReceivedPacket {
  enum class State {
    kReady,     // opened; nobody writes it
    kMissing,   // no regular file of that name (gone since the listing)
    kArriving,  // another process has it open for writing, or it was just modified
  };
  State state = State::kMissing;
  std::unique_ptr<platform::File> file;  // kReady only
  platform::FileStamp stamp;             // as it was opened
};

// Opens the packet `name` of `inbound` for reading. A packet that another
// process holds open for writing (a read lease is refused) may still be
// arriving, as is one modified less than 2 seconds ago where no lease can be
// taken; such a packet is left closed for the next run. One the mailer
// finished is merged at once, whatever its modification time (binkd gives
// a received file the sender's).
platform::Result<ReceivedPacket> OpenReceivedPacket(platform::FileSystem& fs, platform::Directory& inbound,
                                                    std::string_view name);

// Deletes the packet once what it brought is stored, if it is still the
// file of `stamp` (same device, inode, length and modification time); a
// packet replaced or appended to meanwhile stays for the next run, which
// counts what was merged already as duplicates. A deletion the directory
// refuses (permission, a read-only file system) is logged ("Could Not
// Delete " and the reason) and the run goes on; any other failure is
// returned.
platform::Status RetireReceivedPacket(exchange::RunContext& context, platform::Directory& inbound,
                                      std::string_view name, const platform::FileStamp& stamp);

}  // namespace tarnwick::exchange

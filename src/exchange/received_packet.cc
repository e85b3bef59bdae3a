#include "exchange/received_packet.h"

#include <cerrno>
#include <string>

namespace tarnwick::exchange {

platform::Result<ReceivedPacket> OpenReceivedPacket(platform::FileSystem& fs, platform::Directory& inbound,
                                                    std::string_view name) {
  ReceivedPacket packet;
  TW_ASSIGN_OR_RETURN(packet.file, inbound.OpenForReading(name));
  if (packet.file == nullptr) return packet;
  TW_ASSIGN_OR_RETURN(packet.stamp, packet.file->Stamp());
  TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, packet.file->TakeLease(platform::LeaseKind::kRead));
  bool arriving = false;
  switch (lease) {
    case platform::LeaseAnswer::kGranted:
      // Nobody writes it now; the lease is not kept, so that a writer that
      // comes later is never held up (the deletion looks at the file again).
      TW_RETURN_IF_ERROR(packet.file->ReleaseLease());
      break;
    case platform::LeaseAnswer::kRefused:
      arriving = true;
      break;
    case platform::LeaseAnswer::kUnavailable: {
      const std::int64_t age = fs.FileTimeNow() - packet.stamp.modifiedNanoseconds;
      // A time ahead of ours is the sender's clock, set when the file was done.
      arriving = age < kArrivingNanoseconds && age > -kArrivingNanoseconds;
      break;
    }
  }
  if (arriving) {
    TW_RETURN_IF_ERROR(packet.file->Close());
    packet.file.reset();
    packet.state = ReceivedPacket::State::kArriving;
    return packet;
  }
  packet.state = ReceivedPacket::State::kReady;
  return packet;
}

platform::Status RetireReceivedPacket(exchange::RunContext& context, platform::Directory& inbound,
                                      std::string_view name, const platform::FileStamp& stamp) {
  platform::Result<bool> deleted = inbound.DeleteIfUnchanged(name, stamp);
  if (deleted.ok()) return platform::Status::Ok();
  const int error = deleted.status().errorNumber();
  if (error == EACCES || error == EPERM || error == EROFS || error == EBUSY) {
    return context.log.WriteLogLine(kCannotDeletePacket + std::string(name) + ": " + deleted.status().reason());
  }
  return deleted.status();
}

}  // namespace tarnwick::exchange

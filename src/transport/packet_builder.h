// The outbound entry packet ("VRO"/"VRI" in the data directory) built from
// the staging file TARNWICK.TMP, and its announcement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/node_list.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "transport/activity_log_writer.h"
#include "transport/mailer_convention.h"
#include "transport/mailer_site.h"
#include "transport/packet_name.h"

namespace tarnwick::transport {

// The packet's DOS path: the data directory (RunPaths::dataDir), "\", the name.
std::string PacketPath(const config::RunPaths& paths, std::string_view packetName);

// Refuses a data directory the run's mailer cannot take packets from
// (MailerConvention::CheckDataDirectory). Run before anything is taken from
// the queue.
platform::Status CheckDataDirectory(const MailerSite& site);

// A packet record: the TARNWICK.TMP record with wordE 0, as CopyEntryFields
// gives it into a record of zero bytes. Works in place on whole records.
void ToPacketRecords(std::span<std::uint8_t> records);

// The whole records of TARNWICK.TMP (current directory) as packet records,
// for a run that builds many packets from one staging file it wrote itself:
// read once instead of once per packet.
platform::Result<std::vector<std::uint8_t>> ReadStagedPacketRecords(platform::FileSystem& fs);

struct BuildOptions {
  // kByCaller: neither the packet nor its netmail is flushed here.
  Flush flush = Flush::kNow;
  // What ReadStagedPacketRecords gave, when the caller read TARNWICK.TMP
  // already; else the builder reads it.
  const std::vector<std::uint8_t>* stagedRecords = nullptr;
  // The run's counter, when it holds one; else a number passed over on a
  // destination clash is taken with NextPacketSequence.
  PacketCounter* counter = nullptr;
};

// The working name, in the data directory, under which a new packet is
// written before it takes its name where the host has no files without a
// name (FileSystem::CreateNameless). Of three letters at most, as packet
// names are: such a name is looked up by its spellings, not in a listing of
// the data directory. Spelt in lower case, as the file is created, so that
// finding it again takes one look.
inline constexpr char kWorkingPacketName[] = "~pkt.$$$";

// Makes a new packet appear whole at `packetPath` (a DOS path in the data
// directory): `write` fills a file with no name there (or, where the host
// has none, the working file kWorkingPacketName), which is flushed
// (Flush::kNow) and then given the name without replacing anything
// (FileSystem::LinkNameless, RenameNoReplace). With `replaceStale` a file at
// `packetPath` is deleted first, once the new one is whole. On a failure no
// part of the new packet stays behind. Returns the host path the packet was
// given (what its announcement names).
platform::Result<std::string> PlaceNewPacket(platform::FileSystem& fs, const config::RunPaths& paths,
                                             std::string_view packetPath, Flush flush,
                                             const std::function<platform::Status(platform::File&)>& write,
                                             bool replaceStale);

// Logged, with the packet's name behind it, when a packet of the name the
// counter gave still waits for the mailer to go to another address (one
// node number in two nets, the counter wrapped onto it): the packet is left
// alone and the next number is taken.
inline constexpr char kWaitsForAnotherMessage[] = "Packet Waits For Another Node, Next Number Taken: ";

// A packet name that is free for `destination`: nothing there, a packet
// that is stale, or one still waiting to go to that very address.
struct PacketSlot {
  std::string path;                      // its DOS path (PacketPath)
  std::unique_ptr<platform::File> file;  // the packet there, open; nullptr when there is none
  std::uint64_t length = 0;              // its length
  PacketWait wait = PacketWait::kStale;  // what it is to the mailer, when there is one
};

// The packet MakePacketName(prefix, node, sequenceText) for `destination`
// (DestinationAddress), or, where one of that name waits for another
// address, the first free one under the next numbers of the counter (each
// passed over logged with kWaitsForAnotherMessage to `log`). `sequenceText` becomes
// the number used. An error when every number is taken so. The next numbers
// come from `counter` when the run holds one, else from NextPacketSequence.
platform::Result<PacketSlot> FreePacketSlot(const MailerSite& site, ActivityLogWriter& log, std::string_view prefix,
                                            std::string& sequenceText, std::int16_t node,
                                            const config::NodeEntry* destination, PacketCounter* counter = nullptr);

// What BuildOutboundPacket did: announced a new packet, or (no announcement)
// added the records to one of that name still waiting for the mailer.
struct BuiltPacket {
  std::optional<Announcement> announcement;
  // The name of the packet written (MakePacketName, upper case): the one the
  // counter gave, or the next free one after a destination clash.
  std::string packetName;
};

// Writes the whole records of TARNWICK.TMP (current directory, not changed)
// into the packet MakePacketName(prefix, node, sequenceText) in the data
// directory, with wordE 0 in each, and flushes the packet to disk (unless
// the caller flushes, see BuildOptions).
//
// A packet of that name that still waits for the mailer to go to the same
// address (MailerConvention::IsWaiting) gets the new records behind its
// last whole record and nothing is announced; one that waits for another
// address is left alone and the next free number used (FreePacketSlot). Any other packet of that name is stale
// (the packer keeps the files it copied): a new one is made (PlaceNewPacket)
// and announced (MailerConvention::Announce with `node` and, at the
// co-ordinator, `destination`). A new packet whose netmail fails is deleted again: its
// entries are still in TARNWICK.TMP or the queue, and nothing would send it.
platform::Result<BuiltPacket> BuildOutboundPacket(const MailerSite& site, NetmailNumbering numbering,
                                                  ActivityLogWriter& log, std::string_view prefix,
                                                  std::string_view sequenceText, std::int16_t node,
                                                  const config::NodeEntry* destination,
                                                  const BuildOptions& options = {});

}  // namespace tarnwick::transport

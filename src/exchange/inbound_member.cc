#include "exchange/inbound_member.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/entry_reader.h"
#include "exchange/ledger.h"
#include "exchange/received_packet.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "platform/file_system.h"
#include "platform/number_text.h"
#include "platform/record_bytes.h"
#include "transport/listings.h"
#include "transport/packet_name.h"

namespace tarnwick::exchange {

namespace {

constexpr char kInboundTitle[] = " INBOUND ";
constexpr char kCategoryTitle[] = " CATAGORY UPDATE ";

constexpr char kStartingOpening[] = "Starting TARNWICK in";
constexpr char kStartingClosing[] = "Mode";
constexpr char kUpdatingCategories[] = "Updating Catagory File Entries";
constexpr char kCategoryFile[] = "Catagory File: ";
constexpr char kIgnoredShortCategoryFile[] = "Ignored Short Catagory File: ";

class MemberInbound {
 public:
  MemberInbound(exchange::RunContext& context, listdata::ListMerger& merger, platform::Directory& inbound,
                InboundNote& note)
      : context_(context),
        merger_(merger),
        inbound_(inbound),
        note_(note),
        inboundDir_(context.settings.paths.inboundDir),
        listDir_(context.settings.paths.listDir) {}

  platform::Status Run() {
    const std::array<transport::PrefixHandler, 2> handlers{{
        {transport::kPrefixToMember,
         [this](const std::string& line, std::size_t position) { return EntryPacket(line, position); }},
        {transport::kPrefixCategories,
         [this](const std::string& line, std::size_t position) { return CategoryPacket(line, position); }},
    }};
    return transport::ScanInboundListing(context_.fs, handlers);
  }

 private:
  platform::Status EntryPacket(const std::string& line, std::size_t position) {
    const std::string foundName = transport::FoundName(line, position);
    TW_RETURN_IF_ERROR(context_.log.WriteLogLine(std::string(kStartingOpening) + kInboundTitle + kStartingClosing));
    // Shown for every name found, also for a packet of another node.
    context_.display.ShowMemberTitle(kInboundTitle);
    if (!IsOurs(foundName, transport::kPrefixToMember)) return platform::Status::Ok();

    TW_ASSIGN_OR_RETURN(ReceivedPacket received, OpenReceivedPacket(context_.fs, inbound_, foundName));
    if (received.state != ReceivedPacket::State::kReady) return platform::Status::Ok();
    std::unique_ptr<platform::File>& packet = received.file;
    TW_ASSIGN_OR_RETURN(double entryCount, listdata::EntryCount(*packet));
    context_.display.ShowNew(platform::NumberText(entryCount, platform::Precision::kDouble));

    std::optional<std::int32_t> shownDuplicates;
    const std::int32_t duplicatesBefore = duplicateCount_;
    // Shown once per chunk, and only when it changed: the screen ends as it
    // would after a count shown for every entry.
    const auto showDuplicates = [&](std::int32_t packetDuplicates) {
      const std::int32_t total = duplicatesBefore + packetDuplicates;
      if (!shownDuplicates || *shownDuplicates != total) {
        context_.display.ShowDuplicates(platform::NumberText(total));
        shownDuplicates = total;
      }
    };
    TW_ASSIGN_OR_RETURN(PacketMerge merged, MergeReceivedPacket(context_.fs, merger_, note_, foundName, received,
                                                                /*alsoQueue=*/false, nullptr, showDuplicates));
    TW_RETURN_IF_ERROR(packet->Close());
    duplicateCount_ += merged.duplicates;
    // The screen says what the log says, a packet left for a later run too;
    // without a whole entry the count was never shown, and stays so.
    if (entryCount >= 1) showDuplicates(merged.duplicates);
    context_.display.ShowListCount(platform::NumberText(merged.added));
    TW_RETURN_IF_ERROR(
        context_.log.WriteLogLine("Skipped" + platform::NumberText(duplicateCount_) + " Duplicate Records"));
    TW_RETURN_IF_ERROR(context_.log.WriteLogLine("Added" + platform::NumberText(merged.added) + " Records to " +
                                                 listdata::kListFileName));
    RecordInLedger(context_, {exchange::LedgerRun::kMemberIn, context_.settings.routeAddress, foundName,
                              exchange::LedgerKind::kEntries, static_cast<std::uint64_t>(entryCount),
                              static_cast<std::uint64_t>(merged.added), static_cast<std::uint64_t>(merged.duplicates),
                              received.stamp.length, std::nullopt});
    if (merged.left) return context_.log.WriteLogLine(kPacketLeft + foundName);
    return RetireReceivedPacket(context_, inbound_, foundName, received.stamp);
  }

  platform::Status CategoryPacket(const std::string& line, std::size_t position) {
    TW_RETURN_IF_ERROR(context_.log.WriteLogLine(std::string(kStartingOpening) + kCategoryTitle + kStartingClosing));
    const std::string foundName = transport::FoundName(line, position);
    if (!IsOurs(foundName, transport::kPrefixCategories)) return platform::Status::Ok();
    // Where the listing names the first of them, all of them are applied,
    // in the order they were made: the listing is looked through for them.
    if (categoriesApplied_) return platform::Status::Ok();
    categoriesApplied_ = true;
    const std::array<transport::PrefixHandler, 1> categories{{
        {transport::kPrefixCategories,
         [this](const std::string& listed, std::size_t at) {
           const std::string name = transport::FoundName(listed, at);
           if (IsOurs(name, transport::kPrefixCategories)) categoryPackets_.push_back(name);
           return platform::Status::Ok();
         }},
    }};
    TW_RETURN_IF_ERROR(transport::ScanInboundListing(context_.fs, categories, /*deleteAfter=*/false));
    return ApplyCategoryPackets();
  }

  // The listing is in name order, and the counter wraps from 999 to 1: by
  // name an older table ("VRG...998") would be applied after a newer one
  // ("VRG...002") and win. So they go by the time the co-ordinator made
  // them (the mailer gives a received file the sender's time), then by name.
  platform::Status ApplyCategoryPackets() {
    struct Made {
      std::int64_t time;
      std::string name;
    };
    std::vector<Made> packets;
    for (const std::string& name : categoryPackets_) {
      platform::Result<std::unique_ptr<platform::File>> opened = context_.fs.Open(
          platform::JoinDosPath(inboundDir_, name), platform::Sharing::kCompatibility, platform::Creation::kReadOnly);
      // Named twice in the listing, or gone since: nothing to apply.
      if (!opened.ok() && opened.status().IsNotFound()) continue;
      if (!opened.ok()) return opened.status();
      TW_ASSIGN_OR_RETURN(std::int64_t time, (*opened)->ModificationTime());
      TW_RETURN_IF_ERROR((*opened)->Close());
      packets.push_back({time, name});
    }
    std::stable_sort(packets.begin(), packets.end(),
                     [](const Made& a, const Made& b) { return a.time != b.time ? a.time < b.time : a.name < b.name; });
    for (const Made& packet : packets) TW_RETURN_IF_ERROR(ApplyCategoryPacket(packet.name));
    return platform::Status::Ok();
  }

  platform::Status ApplyCategoryPacket(const std::string& foundName) {
    context_.display.ShowMemberTitle(kCategoryTitle);
    TW_RETURN_IF_ERROR(context_.log.WriteLogLine(kUpdatingCategories));
    TW_RETURN_IF_ERROR(context_.log.WriteLogLine(kCategoryFile + foundName));

    TW_ASSIGN_OR_RETURN(ReceivedPacket received, OpenReceivedPacket(context_.fs, inbound_, foundName));
    if (received.state != ReceivedPacket::State::kReady) return platform::Status::Ok();
    std::unique_ptr<platform::File>& packet = received.file;
    const std::uint64_t packetLength = received.stamp.length;
    if (packetLength < listdata::kCategoryTableBytes) {
      // Copying it would write zero bytes over every category it lacks.
      TW_RETURN_IF_ERROR(packet->Close());
      TW_RETURN_IF_ERROR(context_.log.WriteLogLine(kIgnoredShortCategoryFile + foundName));
      RecordInLedger(context_, CategoryLine(foundName, 0, packetLength));
      return RetireReceivedPacket(context_, inbound_, foundName, received.stamp);
    }

    // Shared: the list door may have the table open.
    const std::string tablePath = platform::JoinDosPath(listDir_, listdata::kCategoryFileName);
    TW_ASSIGN_OR_RETURN(bool tableWasThere, context_.fs.Exists(tablePath));
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> table,
                        context_.fs.Open(tablePath, platform::Sharing::kDenyNone));
    TW_RETURN_IF_ERROR(listdata::CopyCategoryTable(*packet, *table));
    TW_RETURN_IF_ERROR(table->Sync());
    TW_RETURN_IF_ERROR(table->Close());
    // A table created now is found after a power cut only with its directory.
    if (!tableWasThere) TW_RETURN_IF_ERROR(context_.fs.SyncDirectory(listDir_));
    TW_RETURN_IF_ERROR(packet->Close());
    RecordInLedger(context_, CategoryLine(foundName, listdata::kCategoryCount, packetLength));
    return RetireReceivedPacket(context_, inbound_, foundName, received.stamp);
  }

  exchange::LedgerEntry CategoryLine(const std::string& name, std::uint64_t records, std::uint64_t bytes) const {
    return {exchange::LedgerRun::kMemberIn,
            context_.settings.routeAddress,
            name,
            exchange::LedgerKind::kCategories,
            records,
            std::nullopt,
            std::nullopt,
            bytes,
            std::nullopt};
  }

  bool IsOurs(const std::string& foundName, std::string_view prefix) const {
    return transport::IsPlainFileName(foundName) && transport::IsPacketFor(foundName, prefix, context_.config.ownNode);
  }

  exchange::RunContext& context_;
  listdata::ListMerger& merger_;
  platform::Directory& inbound_;
  InboundNote& note_;
  const std::string inboundDir_;
  const std::string listDir_;  // as every run path, without the blanks around it (DirectoryText)
  std::int32_t duplicateCount_ = 0;
  std::vector<std::string> categoryPackets_;  // ours, as the listing names them
  bool categoriesApplied_ = false;
};

}  // namespace

platform::Status RunMemberInbound(exchange::RunContext& context, listdata::ListMerger& merger,
                                  platform::Directory& inbound, InboundNote& note) {
  return MemberInbound(context, merger, inbound, note).Run();
}

}  // namespace tarnwick::exchange

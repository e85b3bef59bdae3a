#include "exchange/outbound_coordinator.h"

#include <memory>
#include <string>
#include <vector>

#include "config/node_list.h"
#include "exchange/outbound_queue.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "platform/number_text.h"
#include "transport/listings.h"
#include "transport/netmail_writer.h"
#include "transport/packet_builder.h"
#include "transport/packet_name.h"

namespace tarnwick::exchange {
namespace {

constexpr char kModeTitle[] = " CO-ORDINATOR OUTBOUND ";
constexpr int kTitleClearWidth = 32;

platform::Status SendEntries(transport::RunContext& context, double queueCount) {
  TW_RETURN_IF_ERROR(transport::ScanMessageNumbers(context));
  TW_ASSIGN_OR_RETURN(std::vector<config::NodeEntry> nodes,
                      config::ReadNodeTable(context.fs, context.config.ownNode));

  // Written afresh: whatever an interrupted run left there was staged from
  // entries that are still in the taken-over file, or were sent already.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> staging,
                      context.fs.Open(listdata::kStagingFileName,
                                      platform::Sharing::kCompatibility));
  TW_RETURN_IF_ERROR(staging->Truncate(0));
  TW_ASSIGN_OR_RETURN(std::uint64_t copied, CopyTakenOver(context, *staging, 1));
  TW_RETURN_IF_ERROR(staging->Close());

  const std::string countText = platform::NumberText(queueCount);
  bool countLogged = false;
  for (const config::NodeEntry& node : nodes) {
    TW_ASSIGN_OR_RETURN(std::string sequence, transport::NextPacketSequence(context.fs));
    if (!countLogged) {
      TW_RETURN_IF_ERROR(context.log.WriteLogLine("Records in VELDRIS.IBT:" + countText));
      countLogged = true;
    }
    context.console.ShowAt(13, 13, 14, countText);
    context.console.ShowAt(15, 13, 14, countText);
    TW_RETURN_IF_ERROR(transport::BuildOutboundPacket(context, transport::kPrefixToMember,
                                                      sequence, node.node, &node));
  }

  TW_RETURN_IF_ERROR(RetireTakenOver(context, copied));
  platform::Status deleted = context.fs.Delete(listdata::kStagingFileName);
  if (!deleted.ok() && !deleted.IsNotFound()) return deleted;
  return platform::Status::Ok();
}

platform::Status SendCategories(transport::RunContext& context) {
  context.console.MoveTo(9, 28);
  context.console.PrintLine(std::string(kTitleClearWidth, ' '));
  context.console.ShowAt(9, 28, 15, kCategoriesTitle);

  TW_RETURN_IF_ERROR(transport::ScanMessageNumbers(context));
  TW_ASSIGN_OR_RETURN(std::vector<config::NodeEntry> nodes,
                      config::ReadNodeTable(context.fs, context.config.ownNode));
  const std::string tablePath = platform::JoinDosPath(platform::FieldText(context.config.listDir),
                                                      listdata::kCategoryFileName);
  for (const config::NodeEntry& node : nodes) {
    TW_ASSIGN_OR_RETURN(std::string sequence, transport::NextPacketSequence(context.fs));
    std::string packetPath = transport::PacketPath(
        context.config, transport::MakePacketName(transport::kPrefixCategories, node.node, sequence));
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> table,
                        context.fs.Open(tablePath, platform::Sharing::kDenyNone));
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> packet,
                        context.fs.Open(packetPath, platform::Sharing::kDenyNone));
    TW_RETURN_IF_ERROR(listdata::CopyCategoryTable(*table, *packet));
    TW_RETURN_IF_ERROR(table->Close());
    TW_RETURN_IF_ERROR(packet->Close());
    // Every category packet is announced, also one that was still waiting.
    TW_RETURN_IF_ERROR(transport::WriteAttachNetmail(context, packetPath, node.node, &node));
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Status RunCoordinatorOutbound(transport::RunContext& context, double queueCount) {
  TW_RETURN_IF_ERROR(
      context.log.WriteLogLine(std::string("Starting TARNWICK in") + kModeTitle + "Mode"));
  context.console.ShowAt(9, 28, 15, kModeTitle);
  // Every node gets the same entries, taken over once, so the entry phase
  // always runs to its end and the category phase follows.
  TW_RETURN_IF_ERROR(SendEntries(context, queueCount));
  return SendCategories(context);
}

}  // namespace tarnwick::exchange

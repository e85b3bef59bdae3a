/*
 * Logs one line per packet handled and puts a destination on the status screen only when the build
 * produced an announcement.
 */
#include "exchange/packet_report.h"

#include <string>

namespace tarnwick::exchange {

platform::Status ReportAnnouncement(exchange::RunContext& context, const transport::Announcement& announcement) {
  // Logged first: if the write fails, its error returns and the screen stays unchanged.
  TW_RETURN_IF_ERROR(context.log.WriteLogLine("Packet to Node " + announcement.destination + ", attached to " +
                                              announcement.messageName));
  context.display.ShowDestination(announcement.destination);
  return platform::Status::Ok();
}

platform::Status ReportBuiltPacket(exchange::RunContext& context, const transport::BuiltPacket& built) {
  // No announcement means no address, so the display is left alone.
  if (!built.announcement) return context.log.WriteLogLine("Updated Existing IBBS Data Packet");
  return ReportAnnouncement(context, *built.announcement);
}

}  // namespace tarnwick::exchange

// What an outbound run shows and logs for each packet it sent.
#pragma once

#include "exchange/run_context.h"
#include "platform/status.h"
#include "transport/netmail_writer.h"
#include "transport/packet_builder.h"

namespace tarnwick::exchange {

// "Packet to Node <destination>, attached to <n>.MSG" in the log, and the
// destination beside "To Node:".
platform::Status ReportAnnouncement(exchange::RunContext& context, const transport::Announcement& announcement);

// ReportAnnouncement for a new packet; "Updated Existing IBBS Data Packet"
// for one still waiting that took the records.
platform::Status ReportBuiltPacket(exchange::RunContext& context, const transport::BuiltPacket& built);

}  // namespace tarnwick::exchange

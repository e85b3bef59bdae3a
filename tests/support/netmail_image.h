// A file-attach netmail as this node writes it (transport::WriteAttachNetmail:
// its header and its four kludge lines), built from its parts, for the tests
// of everything that reads the netmail directory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "support/record_images.h"
#include "transport/netmail_writer.h"

namespace tarnwick::support {

struct OwnNetmail {
  std::string subject;  // the packet's host path
  std::string destination = "1:100/1";
  std::int16_t zone = 1;  // this node's address
  std::int16_t net = 100;
  std::int16_t node = 7;
  std::int16_t destNode = 1;      // the node number the packet's name carries
  std::uint16_t attribute = 403;  // attachFlag on, directFlag on
  bool sent = false;              // the mailer's Sent bit
  bool direct = false;            // the FLAGS line's DIR

  std::string OwnAddress() const {
    return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  }

  std::string Bytes() const {
    transport::StoredMessageHeader h;
    h.fromUserName.fill('\0');
    h.toUserName.fill('\0');
    h.subject.fill('\0');
    h.dateTime.fill('\0');
    std::copy_n("VELDRIS IBBS", 12, h.fromUserName.begin());
    std::copy_n("Veldris", 7, h.toUserName.begin());
    std::copy_n(subject.begin(), std::min(subject.size(), h.subject.size()), h.subject.begin());
    h.attribute = static_cast<std::uint16_t>(attribute | (sent ? transport::kAttributeSent : 0));
    h.origZone = h.destZone = zone;
    h.origNet = h.destNet = net;
    h.origNode = node;
    h.destNode = destNode;
    h.timesRead = 1;
    return support::Bytes(h.Encode()) + transport::NetmailBody(destination, OwnAddress(), direct);
  }
};

}  // namespace tarnwick::support

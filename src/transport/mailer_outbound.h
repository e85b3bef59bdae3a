// What the mailer holds for a node and has not delivered: binkd's outbound,
// read only. The runs hand a packet to the mailer through a file-attach
// netmail; the tosser then names the packet in a flow file of the mailer's
// outbound, and the mailer sends it when the node calls or is called. A
// packet named there and never fetched, or a poll that could not connect,
// shows nowhere else.
//
// The outbound as binkd lays it out (BinkleyTerm style):
//   <outbound>                 the domain's zone (binkd.conf "domain NAME DIR ZONE")
//   <outbound>.<zzz>           any other zone, three hex digits
//   NNNNnnnn.?lo               a flow file: net and node in four hex digits each;
//                              ? the flavour: f normal, c crash, d direct,
//                              h hold, i immediate. One line per file to send,
//                              the path first marked "^" (delete once sent),
//                              "#" (truncate once sent) or "~" (sent already)
//   NNNNnnnn.?ut               a netmail packet to send, same flavours (o: normal)
//   NNNNnnnn.try               binkd's record of failed calls: the count of
//                              tries that reached the node (two bytes, low
//                              first), of those that did not (two bytes), then
//                              the last failure's text (a length byte, the bytes)
//   NNNNnnnn.hld               calls held until a time (decimal UTC seconds)
//   NNNNnnnn.bsy, .csy         a session with the node is under way
//   NNNNnnnn.pnt/0000pppp.*    the same for a point pppp of the node
// Names are found whatever their case (binkd writes them in lower case).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::transport {

// Where the outbound is: the directory of the domain's own zone (a host
// path) and that zone.
struct MailerOutboundPlace {
  std::string outbound;
  int zone = 0;
};

struct OutboundAddress {
  int zone = 0;
  int net = 0;
  int node = 0;
  int point = 0;
};

// The directory holding the node's flow files, and the eight-character base
// of their names ("00640005"), as a host path and a name.
struct FlowFileBase {
  std::string directory;
  std::string base;
};
FlowFileBase FlowFileBaseOf(const MailerOutboundPlace& place, const OutboundAddress& address);

// A file the mailer holds for the node and has not sent.
struct HandedFile {
  std::string path;             // as the flow file names it (a host path), or the .?ut packet's own
  std::string flowFile;         // the flow file's host path ("" for a netmail packet)
  char flavour = 'f';           // f c d h i
  bool netmailPacket = false;   // a .?ut file: the tosser's netmail packet itself
  bool present = false;         // the file is there (one that is not names nothing to send)
  std::uint64_t length = 0;
  std::int64_t modified = 0;    // UTC seconds: when the file was last written
};

// binkd's record of the calls that failed (NNNNnnnn.try).
struct FailedCalls {
  std::int64_t at = 0;          // UTC seconds: when the record was written (the last failure)
  unsigned connected = 0;       // tries that reached the node and failed in the session
  unsigned unreached = 0;       // tries since the last hold that did not reach it
  std::string reason;           // binkd's text of the last failure ("Connection refused")
};

struct MailerOutbound {
  bool outboundPresent = false;          // the outbound directory (of the node's zone) exists
  std::vector<HandedFile> files;         // in the order of the flow files, then their lines
  std::optional<FailedCalls> failed;
  std::optional<std::int64_t> heldUntil; // UTC seconds
  bool busy = false;                     // a .bsy or .csy flag is there

  // The files named by flow files that are there (the packets waiting).
  std::uint64_t Waiting() const;
  // When the oldest of them was written; none when nothing waits.
  std::optional<std::int64_t> OldestWaiting() const;
};

// Reads what the outbound holds for `address`. Nothing is created or
// written; a missing outbound (or zone or point directory) holds nothing.
// A flow file line names a host path; a name that is not there is listed
// with `present` false. A .try file of another form is left out.
platform::Result<MailerOutbound> ReadMailerOutbound(platform::FileSystem& fs, const MailerOutboundPlace& place,
                                                    const OutboundAddress& address);

// The lines of a flow file that name a file still to be sent: the path, the
// "^"/"#" mark removed; lines marked "~" (sent), blank lines and comments
// (";") left out.
std::vector<std::string> FlowFileNames(std::string_view text);

// A .try file's contents; none when it is not of that form.
std::optional<FailedCalls> DecodeTryFile(std::string_view bytes);

}  // namespace tarnwick::transport

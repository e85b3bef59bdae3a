// tarnwickctl status: what waits where at a node, and its last runs.
#pragma once

#include <optional>
#include <string>

#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::ctl {

// The node whose module directory is the current directory. Items:
//   "queue"    a file of entries waiting to be sent (VELDRIS.IBT and the
//              working files an interrupted run leaves), with its count
//   "outbound" a packet in the data directory and its netmail (unsent,
//              sent, none)
//   "inbound"  a packet in the inbound directory: taken by the next
//              -IBBSIN or never, and why; "mail" crashmail's own packets
//   "mailer"   what the mailer holds for a node this node sends to (its
//              co-ordinator, or each node of VELDNODE.DAT) and has not
//              delivered, and binkd's record of its last failed call; read
//              from the outbound of `binkdConfig` (kNoBinkdConfig: none;
//              when not given, Debian's binkd.conf when it is there)
//   "counter"  the packet sequence counter
//   "run"      the last run of each kind in TARNWICK.LOG, with its time
// report.ok is false only when there is no configuration to go by.
platform::Result<Report> NodeStatus(platform::FileSystem& fs,
                                    const std::optional<std::string>& binkdConfig = std::nullopt);

}  // namespace tarnwick::ctl

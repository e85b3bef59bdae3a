// tarnwickctl status: what waits where at a node, and its last runs.
#pragma once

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
//   "counter"  the packet sequence counter
//   "run"      the last run of each kind in TARNWICK.LOG, with its time
// report.ok is false only when there is no configuration to go by.
platform::Result<Report> NodeStatus(platform::FileSystem& fs);

}  // namespace tarnwick::ctl

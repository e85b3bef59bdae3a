// tarnwickctl prune: what the exchange leaves behind once the mailer is done
// with it. An outbound run leaves each packet in the data directory after its
// netmail went out, and a mailer that keeps sent mail leaves the netmail
// marked Sent; neither is needed again.
#pragma once

#include <cstdint>

#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::ctl {

struct PruneOptions {
  int days = 7;         // only what is older than this many days goes
  bool dryRun = false;  // say what would go, remove nothing
};

// Removes, in the node whose module directory is the current directory:
//   packets (VRO, VRI, VRG names) of the data directory older than
//   `days` that no unsent netmail waits for (the mailer convention's rule:
//   their netmail was sent, or is gone);
//   netmails of this node's own (file-attach announcements it wrote)
//   marked Sent and older than `days`.
// Never anything else: no file of another name, no netmail of another
// program or node, nothing younger. A file that changed since it was looked
// at stays. Waits for an exchange run of the module directory to end
// first. Every file removed (or, dry, to be removed) is one item; the
// kept ones that waited or were young are counted.
platform::Result<Report> Prune(platform::FileSystem& fs, const PruneOptions& options);

}  // namespace tarnwick::ctl

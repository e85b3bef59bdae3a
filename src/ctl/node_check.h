// tarnwickctl check: the node's configuration, files and mailer set-up, as
// a run would meet them. Every problem is one line: what is wrong, why it
// matters, how to mend it.
#pragma once

#include "ctl/check_options.h"
#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/host_lookup.h"
#include "platform/status.h"

namespace tarnwick::ctl {

// Checks the node whose module directory is the current directory. Items of
// kind "problem" carry the fields code, what, why and mend; the last item
// sums up. report.ok is false when a problem was found.
platform::Result<Report> CheckNode(platform::FileSystem& fs, platform::HostLookup& host, const CheckOptions& options);

}  // namespace tarnwick::ctl

// A single received entry merged as a chunk of one, for the tests of one
// merge at a time.
#pragma once

#include <functional>
#include <vector>

#include "listdata/list_entry.h"
#include "listdata/merge.h"
#include "platform/status.h"

namespace tarnwick::support {

inline platform::Result<listdata::MergeOutcome> MergeOne(listdata::ListMerger& merger,
                                                         const listdata::ListEntry& received, bool alsoQueue,
                                                         const std::function<void(double)>& onCount = nullptr) {
  const auto bytes = received.Encode();
  std::vector<listdata::MergeOutcome> outcomes;
  TW_RETURN_IF_ERROR(merger.MergeChunk(bytes, alsoQueue, outcomes, onCount));
  return outcomes.front();
}

}  // namespace tarnwick::support

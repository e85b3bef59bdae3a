// How an outbound run takes the entries waiting in VELDRIS.IBT without losing
// any that the list door appends meanwhile.
//
// The run renames VELDRIS.IBT to a working name of its own in the list
// directory (TARNWICK.IBT), so that every later append of the door creates a
// new VELDRIS.IBT that waits for the next run, and every node of one run gets
// the same entries. The working file is deleted only when the files that now
// hold its entries are flushed. Records that reach it after they were copied
// (the door wrote through a handle it opened before the rename) are moved to
// TARNWICK.IBN, which the next run takes first. A working file left by an
// interrupted run is taken first, so its entries go out again.
#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "platform/status.h"
#include "transport/netmail_writer.h"
#include "transport/run_context.h"

namespace tarnwick::exchange {

inline constexpr char kTakenOverFileName[] = "TARNWICK.IBT";
inline constexpr char kCarriedOverFileName[] = "TARNWICK.IBN";

// Whether anything waits to be sent: a whole record in VELDRIS.IBT or in a
// working file of an earlier run, or, with `countStaging`, in TARNWICK.TMP.
platform::Result<bool> EntriesWaiting(transport::RunContext& context, bool countStaging);

// Gathers every waiting entry in TARNWICK.IBT: first what an earlier run left,
// then VELDRIS.IBT when it holds a whole record. Returns the record count of
// TARNWICK.IBT, with its fraction (0 when there is none).
platform::Result<double> TakeOverQueue(transport::RunContext& context);

// Writes the whole records of TARNWICK.IBT into `target` from record
// `firstPosition` (from 1) on, until its length stays the same, and flushes
// `target` (with Flush::kByCaller the caller does). Returns how many records
// were copied (0 without TARNWICK.IBT).
platform::Result<std::uint64_t> CopyTakenOver(transport::RunContext& context,
                                              platform::File& target,
                                              std::uint64_t firstPosition,
                                              transport::Flush flush = transport::Flush::kNow);

// Deletes TARNWICK.IBT once its first `copiedRecords` records are held
// elsewhere; records beyond them are moved to TARNWICK.IBN first.
platform::Status RetireTakenOver(transport::RunContext& context, std::uint64_t copiedRecords);

}  // namespace tarnwick::exchange

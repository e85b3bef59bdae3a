// Directory listings (made in-process, in the DOS wide format) and the
// message number scan of the netmail directory.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "config/config_record.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "transport/mailer_site.h"

namespace tarnwick::transport {

inline constexpr char kInboundListingFileName[] = "DIR-INB.DAT";
inline constexpr char kNetmailListingFileName[] = "DIR-MSG.DAT";
inline constexpr char kMessageNumbersFileName[] = "DIR-MSG.TMP";

// Writes the wide listing of the regular 8.3 files of `directory` that match
// `pattern` ("*.*" or "*.MSG") to `listingFileName` in the current directory.
platform::Status ListDirectory(platform::FileSystem& fs, std::string_view directory, std::string_view pattern,
                               std::string_view listingFileName);

// A handler gets the listing line (upper-cased, trailing blanks removed) and
// the position (from 1) where its prefix was found.
using ListingHandler = std::function<platform::Status(const std::string& line, std::size_t position)>;
struct PrefixHandler {
  std::string prefix;
  ListingHandler handler;
};

// The inbound listing of `paths.inboundDir` into DIR-INB.DAT (start of an inbound run).
platform::Status ListInbound(platform::FileSystem& fs, const config::RunPaths& paths);
// Reads DIR-INB.DAT: lines beginning with a blank skipped, every position of
// every other line tested for each prefix in order; then closes and deletes it
// (unless `deleteAfter` is false: a first look before the scan proper).
platform::Status ScanInboundListing(platform::FileSystem& fs, std::span<const PrefixHandler> handlers,
                                    bool deleteAfter = true);
// The 12 characters of `line` from `position` (fewer at its end), trailing blanks removed.
std::string FoundName(std::string_view line, std::size_t position);
// A name that is one plain component of its directory: no separator, no
// drive, no blank, not "." or "..". A name from the listing always is; a
// handler tests it all the same before it opens anything by that name.
bool IsPlainFileName(std::string_view name);

// Sets `numbers`: highest = max(highest, largest number present in the
// netmail directory, as configured: config::DirectoryText); current =
// highest + 1. DIR-MSG.DAT and DIR-MSG.TMP are in the current directory; a DIR-MSG.TMP left
// by an interrupted run joins the scan. 0.MSG is neither made nor deleted.
platform::Status ScanMessageNumbers(platform::FileSystem& fs, std::string_view netmailDir, MessageNumbers& numbers);

}  // namespace tarnwick::transport

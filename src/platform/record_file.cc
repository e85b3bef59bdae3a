/*
 * Turns record positions, counted from 1, into byte offsets of a File: record p starts at (p - 1)
 * * recordLength_. Read and Write pass CheckRecord before they touch the file, and Append checks
 * its single record before handing it to AppendRecords. No length is kept between calls, so each
 * count or append asks the file anew.
 */
#include "platform/record_file.h"

#include <algorithm>
#include <cerrno>

namespace tarnwick::platform {
namespace {

// Position 0 must be refused before an offset is worked out, as the unsigned position - 1 would
// wrap.
Status CheckRecord(File& file, std::uint64_t position, std::size_t size, std::size_t recordLength,
                   const char* operation) {
  // A caller's slip, not a host failure: reported rather than asserted, so
  // that it reaches the one place that reports and nothing is written.
  if (position == 0) return Status::Error(operation, file.hostPath(), "record position 0");
  if (size != recordLength) return Status::Error(operation, file.hostPath(), "record of wrong length");
  return Status::Ok();
}

}  // namespace

Result<double> RecordFile::Count() {
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file_.Length());
  return static_cast<double>(length) / static_cast<double>(recordLength_);
}

Result<std::uint64_t> RecordFile::WholeCount() {
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file_.Length());
  return length / recordLength_;
}

Status RecordFile::Read(std::uint64_t position, std::span<std::uint8_t> record) {
  TW_RETURN_IF_ERROR(CheckRecord(file_, position, record.size(), recordLength_, "read"));
  TW_ASSIGN_OR_RETURN(std::size_t got, file_.ReadAt((position - 1) * recordLength_, record));
  // In a 25-byte file of 10-byte records, record 3 gets 5 bytes and 5 zeroes. A record wholly past
  // the end is all zeroes and still Ok.
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(got), record.end(), std::uint8_t{0});
  return Status::Ok();
}

Status RecordFile::Write(std::uint64_t position, std::span<const std::uint8_t> record) {
  TW_RETURN_IF_ERROR(CheckRecord(file_, position, record.size(), recordLength_, "write"));
  return file_.WriteAt((position - 1) * recordLength_, record);
}

Result<std::uint64_t> RecordFile::Append(std::span<const std::uint8_t> record) {
  // Position 1 merely satisfies the check; the length test matters here, since AppendRecords would
  // also take several records.
  TW_RETURN_IF_ERROR(CheckRecord(file_, 1, record.size(), recordLength_, "write"));
  return AppendRecords(record);
}

Result<std::uint64_t> RecordFile::AppendRecords(std::span<const std::uint8_t> record) {
  if (record.empty() || record.size() % recordLength_ != 0) {
    return Status::Error("write", file_.hostPath(), "records of wrong length");
  }
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file_.Length());
  const std::uint64_t fragment = length % recordLength_;
  if (fragment == 0) return file_.AppendBytes(record);
  // For 25 bytes and a record length of 10, the fragment is 5 and the write starts at 20; one
  // record or more always covers it.
  TW_RETURN_IF_ERROR(file_.WriteAt(length - fragment, record));
  return length - fragment;
}

}  // namespace tarnwick::platform

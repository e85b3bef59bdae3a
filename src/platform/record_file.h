// Record files over a File: fixed-length records numbered from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/file_system.h"

namespace tarnwick::platform {

class RecordFile {
 public:
  // REQUIRES: `file` outlives this object; recordLength > 0.
  RecordFile(File& file, std::size_t recordLength) : file_(file), recordLength_(recordLength) {}

  // Length / record length, with its fraction.
  Result<double> Count();
  // Whole records only.
  Result<std::uint64_t> WholeCount();
  // Reads record `position` (from 1) into `record` (recordLength bytes); the
  // bytes beyond the end of the file read as 0.
  Status Read(std::uint64_t position, std::span<std::uint8_t> record);
  // Writes record `position` (from 1).
  Status Write(std::uint64_t position, std::span<const std::uint8_t> record);
  // Writes behind the last whole record, over a fragment at the end, so that
  // the file stays aligned to its records, and gives the offset it went to.
  // A file that ends on a record boundary gets it by the file's atomic
  // append: where the file ends at the moment of the write.
  Result<std::uint64_t> Append(std::span<const std::uint8_t> record);
  // The same for several whole records (a multiple of the record length,
  // none refused), in one write.
  Result<std::uint64_t> AppendRecords(std::span<const std::uint8_t> records);

  File& file() { return file_; }
  std::size_t recordLength() const { return recordLength_; }

 private:
  File& file_;
  std::size_t recordLength_;
};

}  // namespace tarnwick::platform

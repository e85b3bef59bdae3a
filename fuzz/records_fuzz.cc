// Every stored record layout: Encode(Decode(b)) == b for any byte image, so
// that a record the exchange reads and writes back keeps every byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "config/config_record.h"
#include "config/node_list.h"
#include "fuzz_check.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "transport/netmail_writer.h"

namespace {

template <typename Record>
void RoundTrip(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, Record::kSize> image{};
  for (std::size_t i = 0; i < image.size() && i < size; ++i) image[i] = data[i];
  const Record record = Record::Decode(std::span<const std::uint8_t, Record::kSize>(image));
  FUZZ_CHECK(record.Encode() == image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RoundTrip<tarnwick::listdata::ListEntry>(data, size);
  RoundTrip<tarnwick::listdata::CategoryEntry>(data, size);
  RoundTrip<tarnwick::config::NodeEntry>(data, size);
  RoundTrip<tarnwick::config::ConfigRecord>(data, size);
  RoundTrip<tarnwick::transport::StoredMessageHeader>(data, size);
  // The same with the image taken from the end of the input, so that short
  // records see every byte the fuzzer varies.
  if (size > 0) {
    RoundTrip<tarnwick::listdata::CategoryEntry>(data + size / 2, size - size / 2);
    RoundTrip<tarnwick::config::NodeEntry>(data + size / 2, size - size / 2);
    RoundTrip<tarnwick::transport::StoredMessageHeader>(data + size / 2, size - size / 2);
  }
  if (size >= tarnwick::listdata::ListEntry::kSize) {
    std::array<std::uint8_t, tarnwick::listdata::ListEntry::kSize> image{};
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = data[i];
    const tarnwick::listdata::ListEntry entry = tarnwick::listdata::ListEntry::Decode(image);
    // The key compares as trailing blanks removed and a-z upper-cased.
    const std::string key = tarnwick::listdata::EntryKeyOf(entry);
    FUZZ_CHECK(key.size() <= 60);
    FUZZ_CHECK(key.empty() || key.back() != ' ');
  }
  if (size >= tarnwick::transport::StoredMessageHeader::kSize) {
    std::array<std::uint8_t, tarnwick::transport::StoredMessageHeader::kSize> image{};
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = data[i];
    // The subject is read up to its first NUL and never beyond its 72 bytes.
    const std::string subject = tarnwick::transport::StoredMessageHeader::Decode(image).SubjectText();
    FUZZ_CHECK(subject.size() <= tarnwick::transport::kSubjectSize);
    FUZZ_CHECK(subject.find('\0') == std::string::npos);
  }
  return 0;
}

#include "transport/packet_name.h"

#include <algorithm>
#include <array>

#include "platform/number_text.h"
#include "platform/record_bytes.h"
#include "platform/record_file.h"

namespace tarnwick::transport {

namespace {
constexpr std::size_t kSequenceRecordLength = 2;
constexpr std::size_t kNodeFieldEnd = 8;  // the node's text ends at character 8
}  // namespace

std::string MakePacketName(std::string_view prefix, std::int16_t node, std::string_view sequenceText) {
  std::string name = std::string(prefix) + "00000." + std::string(sequenceText);
  const std::string nodeText = std::to_string(node);
  // A six-character text (-32768) also covers the third letter of the prefix.
  const std::size_t start = kNodeFieldEnd - nodeText.size();
  name.replace(start, nodeText.size(), nodeText);
  return name;
}

std::optional<PacketName> ParsePacketName(std::string_view name) {
  if (name.size() != kPacketNameLength || name[kNodeFieldEnd] != '.') return std::nullopt;
  const std::string_view prefix = name.substr(0, 3);
  if (prefix != kPrefixToMember && prefix != kPrefixToCoordinator && prefix != kPrefixCategories) return std::nullopt;
  const std::optional<std::int64_t> sequence = platform::DigitsValue(name.substr(kNodeFieldEnd + 1), 3);
  if (!sequence) return std::nullopt;
  // The node field is "00000" with the number's text over its right end:
  // the number is what follows the zeros, and only a name MakePacketName
  // gives again is one.
  std::string_view field = name.substr(3, kNodeFieldEnd - 3);
  const bool negative = field.find('-') != std::string_view::npos;
  field.remove_prefix(std::min(field.find_first_not_of(negative ? "0-" : "0"), field.size()));
  std::optional<std::int64_t> node = field.empty() ? std::optional<std::int64_t>(0) : platform::DigitsValue(field, 5);
  if (!node) return std::nullopt;
  if (negative) *node = -*node;
  if (*node > 32767 || *node < -32768) return std::nullopt;
  PacketName parsed{std::string(prefix), static_cast<std::int16_t>(*node), static_cast<int>(*sequence)};
  if (MakePacketName(parsed.prefix, parsed.node, name.substr(kNodeFieldEnd + 1)) != name) return std::nullopt;
  return parsed;
}

bool IsPacketFor(std::string_view foundName, std::string_view prefix, std::int16_t node) {
  if (foundName.size() < kNodeFieldEnd) return false;
  const std::string expected = MakePacketName(prefix, node, "000");
  return foundName.substr(0, kNodeFieldEnd) == std::string_view(expected).substr(0, kNodeFieldEnd);
}

std::string SequenceText(int value) {
  std::string text = std::to_string(value);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return text;
}

namespace {

// Opens PACKET.CTL and takes its lock. Two runs at once must never take the
// same number; only this program uses PACKET.CTL, so the lock blocks nobody
// else.
platform::Result<std::unique_ptr<platform::File>> OpenCounter(platform::FileSystem& fs) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file,
                      fs.Open(kSequenceFileName, platform::Sharing::kDenyNone, platform::Creation::kIfMissing));
  TW_RETURN_IF_ERROR(file->Lock());
  return file;
}

// Reads, advances and writes back the counter of the open, locked file.
platform::Result<std::string> Advance(platform::File& file) {
  platform::RecordFile counter(file, kSequenceRecordLength);
  std::array<std::uint8_t, kSequenceRecordLength> record{};
  TW_RETURN_IF_ERROR(counter.Read(1, record));
  int value = platform::GetLe16s(record, 0);
  // 999 wraps to 1; a value the program never writes (below 1, or 1000 and
  // more, which would not fit an 8.3 name) starts again at 1 as well.
  if (value < 1 || value >= kHighestSequence) value = 0;
  ++value;
  platform::PutLe16s(record, 0, static_cast<std::int16_t>(value));
  TW_RETURN_IF_ERROR(counter.Write(1, record));
  return SequenceText(value);
}

}  // namespace

platform::Result<std::string> NextPacketSequence(platform::FileSystem& fs, bool flushNow) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file, OpenCounter(fs));
  TW_ASSIGN_OR_RETURN(std::string sequence, Advance(*file));
  // A counter that fell back after a power cut would give a name again
  // that a packet already took.
  if (flushNow) TW_RETURN_IF_ERROR(file->Sync());
  TW_RETURN_IF_ERROR(file->Close());
  return sequence;
}

PacketCounter::~PacketCounter() { (void)Close(); }

platform::Result<std::string> PacketCounter::Next() {
  if (!file_) {
    TW_ASSIGN_OR_RETURN(file_, OpenCounter(fs_));
  }
  return Advance(*file_);
}

platform::Status PacketCounter::Close() {
  if (!file_) return platform::Status::Ok();
  std::unique_ptr<platform::File> file = std::move(file_);
  return file->Close();
}

}  // namespace tarnwick::transport

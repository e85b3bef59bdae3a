/*
 * Reads a file into one string and cuts it into lines; ReadTextLines chains the two steps and
 * passes a read failure up. ReadAll trusts neither the length it asked for nor a single read to be
 * complete: it reads on until ReadAt gives 0 bytes.
 */
#include "platform/text_lines.h"

#include <cerrno>
#include <cstdint>

namespace tarnwick::platform {

std::vector<std::string> SplitTextLines(std::string_view text, bool stopAtEndOfFileMark) {
  if (stopAtEndOfFileMark) {
    std::size_t mark = text.find('\x1A');
    if (mark != std::string_view::npos) text = text.substr(0, mark);
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A text that ends in a line end leaves start at its size, so no empty last line is added.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::size_t lineEnd = end;
    // The test against start keeps an empty line from looking at the byte before it. One CR at
    // most is dropped: "a\r\r\n" gives "a\r".
    if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
    lines.emplace_back(text.substr(start, lineEnd - start));
    start = end + 1;
  }
  return lines;
}

Result<std::string> ReadAll(File& file) {
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data()) + done;
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(done, std::span<std::uint8_t>(data, bytes.size() - done)));
    if (got == 0) break;  // the file shrank since its length was taken
    done += got;
  }
  // Cuts off the zero bytes that were not filled.
  bytes.resize(done);
  // A file that grew meanwhile is read to its new end.
  for (;;) {
    std::uint8_t chunk[4096];
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(bytes.size(), chunk));
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(chunk), got);
  }
  return bytes;
}

Result<std::vector<std::string>> ReadTextLines(File& file, bool stopAtEndOfFileMark) {
  TW_ASSIGN_OR_RETURN(std::string bytes, ReadAll(file));
  return SplitTextLines(bytes, stopAtEndOfFileMark);
}

}  // namespace tarnwick::platform

/*
 * Turns a report into terminal lines or into one JSON object, both through the same writer. The
 * constructor opens the object, each write puts an item straight on the stream, and the end call
 * closes the array and adds the verdict, so the JSON is complete only when the calls come in that
 * order. The one thing remembered between writes is whether a comma is due.
 */
#include "ctl/report.h"

#include <cstdio>
#include <optional>
#include <string>

#include "platform/cp437.h"

namespace tarnwick::ctl {

std::string JsonString(const std::string& cp437) {
  // Built by appends: GCC 12 at -O3 reports a false -Wrestrict overlap for
  // `"literal" + std::string&&`.
  std::string out = "\"";
  out += platform::Cp437ForReader(cp437, "", [](std::uint8_t byte) -> std::optional<std::string> {
    if (byte == '"' || byte == '\\') return std::string{'\\', static_cast<char>(byte)};
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      return std::string(escaped);
    }
    return std::nullopt;
  });
  out += '"';
  return out;
}

namespace {

std::string JsonValue(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return JsonString(*text);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  // A further alternative in Value needs its own branch above, since std::get<bool> throws for
  // anything but a bool.
  return std::get<bool>(value) ? "true" : "false";
}

// A line for the terminal: control bytes shown as '.', the rest as UTF-8.
std::string Printable(const std::string& cp437) {
  return platform::Cp437ForReader(cp437, ".", [](std::uint8_t) { return std::optional<std::string>(); });
}

}  // namespace

ReportWriter::ReportWriter(std::ostream& out, bool json, const std::string& command) : out_(out), json_(json) {
  if (json_) out_ << "{\"command\":" << JsonString(command) << ",\"items\":[";
}

void ReportWriter::Write(const Item& item) {
  if (!json_) {
    // With control bytes turned into '.', a newline in the text cannot split one item over two
    // lines.
    out_ << Printable(item.text) << '\n';
    return;
  }
  out_ << (first_ ? "" : ",") << "{\"kind\":" << JsonString(item.kind) << ",\"text\":" << JsonString(item.text);
  for (const auto& [name, value] : item.fields) out_ << "," << JsonString(name) << ":" << JsonValue(value);
  out_ << "}";
  first_ = false;
}

// The text form has no place for the verdict: `ok` comes out in JSON only.
void ReportWriter::End(bool ok) {
  if (json_) out_ << "],\"ok\":" << (ok ? "true" : "false") << "}\n";
  out_.flush();
}

namespace {

void WriteReport(const Report& report, std::ostream& out, bool json) {
  ReportWriter writer(out, json, report.command);
  for (const Item& item : report.items) writer.Write(item);
  writer.End(report.ok);
}

}  // namespace

void WriteText(const Report& report, std::ostream& out) { WriteReport(report, out, false); }
void WriteJson(const Report& report, std::ostream& out) { WriteReport(report, out, true); }

}  // namespace tarnwick::ctl

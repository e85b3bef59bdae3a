// What a tarnwickctl subcommand found: lines for people, the same as JSON
// for scripts, and whether all was well.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::ctl {

using Value = std::variant<std::string, std::int64_t, bool>;

struct Item {
  std::string kind;  // "problem", "entry", "packet", ... ; names the item in JSON
  std::string text;  // the line shown to people
  std::vector<std::pair<std::string, Value>> fields;

  Item& Add(std::string name, Value value) {
    fields.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct Report {
  std::string command;
  bool ok = true;  // false: a check failed (exit status 1)
  std::vector<Item> items;
  // When set, items go out as they are made instead of piling up in
  // `items`: each one when the next is added, the last at Flush. A file of
  // a hundred thousand records is shown without holding its lines.
  std::function<void(const Item&)> emit;

  // The item, to be given its fields before the next Add.
  Item& Add(std::string kind, std::string text) {
    if (emit && !items.empty()) {
      emit(items.back());
      items.clear();
    }
    items.push_back(Item{std::move(kind), std::move(text), {}});
    return items.back();
  }
  void Flush() {
    if (!emit) return;
    for (const Item& item : items) emit(item);
    items.clear();
  }
};

// Writes the items as they come: one line per item, or (JSON) one object on
// one line, {"command":..,"items":[{"kind":..,"text":..,<fields>},..],"ok":..}.
// Texts are code page 437 and come out as UTF-8.
class ReportWriter {
 public:
  ReportWriter(std::ostream& out, bool json, const std::string& command);
  void Write(const Item& item);
  void End(bool ok);

 private:
  std::ostream& out_;
  bool json_;
  bool first_ = true;
};

// A whole report through a ReportWriter.
void WriteText(const Report& report, std::ostream& out);
void WriteJson(const Report& report, std::ostream& out);

// A JSON string: quoted, escaped, code page 437 turned into UTF-8.
std::string JsonString(const std::string& cp437);

}  // namespace tarnwick::ctl

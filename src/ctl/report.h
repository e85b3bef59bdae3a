// What a tarnwickctl subcommand found: lines for people, the same as JSON
// for scripts, and whether all was well.
#pragma once

#include <cstdint>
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

  Item& Add(std::string kind, std::string text) {
    items.push_back(Item{std::move(kind), std::move(text), {}});
    return items.back();
  }
};

// One line per item.
void WriteText(const Report& report, std::ostream& out);
// {"command":..,"ok":..,"items":[{"kind":..,"text":..,<fields>}]}, one line.
// Texts are code page 437 and come out as UTF-8.
void WriteJson(const Report& report, std::ostream& out);

// A JSON string: quoted, escaped, code page 437 turned into UTF-8.
std::string JsonString(const std::string& cp437);

}  // namespace tarnwick::ctl

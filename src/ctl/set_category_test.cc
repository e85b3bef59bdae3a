// tarnwickctl set-category: VELDRIS.GRP written as the list door writes it,
// whole records at their places, the file made whole when it is not.
#include "ctl/set_category.h"

#include <gtest/gtest.h>

#include "ctl/node_status.h"
#include "ctl/prune.h"
#include "listdata/category_table.h"
#include "platform/record_bytes.h"
#include "support/node_world.h"
#include "support/record_images.h"

namespace tarnwick::ctl {
namespace {

using listdata::CategoryEntry;
using Node = support::ExampleNode;

// Upper case, while SetCategory creates a missing table in lower case; tests that start without
// one must look for veldris.grp instead.
constexpr char kTable[] = "/srv/fido/list/VELDRIS.GRP";

// Cuts out record `number`, counted from 1: record 3 starts at byte (3 - 1) * 37 = 74. Nothing is
// checked here, so the caller must pass a number of at least 1 and bytes that reach the end of
// that record.
CategoryEntry RecordOf(const std::string& bytes, std::size_t number) {
  std::array<std::uint8_t, CategoryEntry::kSize> image{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>((number - 1) * CategoryEntry::kSize), image.size(),
              image.begin());
  return CategoryEntry::Decode(image);
}

std::string TextOf(const CategoryEntry& entry) { return platform::FieldText(entry.categoryText); }

// The stored form of a name: blanks up to the 35 bytes of the field. A longer text would make the
// unsigned subtraction wrap, so pass 35 bytes at most.
std::string Padded(const std::string& text) { return text + std::string(35 - text.size(), ' '); }

// Runs the same write against tables in different states and checks every record afterwards, not
// just the one named.
TEST(SetCategory, WritesOneRecordOrMakesTheTableWhole) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // VELDRIS.GRP, nothing: missing
    int number;
    std::size_t lengthAfter;
  };
  const std::string whole = support::CategoryFile("Old");
  const std::string longer = support::CategoryFile("Old", 42);
  // A whole table is 40 * 37 = 1480 bytes. The part record case has 12 whole records and 5 bytes,
  // and number 13 lands exactly on those 5 bytes. With 42 records the length has to stay 1554.
  const Case cases[] = {
      {"missing", std::nullopt, 7, 1480},
      {"empty", std::string(), 1, 1480},
      {"empty, the last record", std::string(), 40, 1480},
      {"whole", whole, 40, 1480},
      {"short", whole.substr(0, 37 * 12), 3, 1480},
      {"short, the record past its end", whole.substr(0, 37 * 12), 20, 1480},
      {"a part record at the end", whole.substr(0, 37 * 12 + 5), 13, 1480},
      {"records beyond the 40th", longer, 2, 42 * 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(true);
    // The node must not bring a table of its own, or the missing case would not be missing.
    node.writeCategories = false;
    node.Write();
    if (c.before) node.fs.AddFile(kTable, *c.before);
    platform::Result<Report> report = SetCategory(node.fs, c.number, "Fishing Boards");
    ASSERT_TRUE(report.ok()) << report.status().ToString();
    EXPECT_TRUE(report->ok);
    // A table that was there keeps its upper case name; a new one appears in lower case.
    const std::optional<std::string> after = node.fs.FileBytes(c.before ? kTable : "/srv/fido/list/veldris.grp");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size(), c.lengthAfter);
    // The division drops a part record: 449 / 37 = 12, so record 13 counts as new and must come
    // out complete.
    const std::size_t wholeBefore = c.before ? c.before->size() / 37 : 0;
    for (std::size_t n = 1; n <= after->size() / 37; ++n) {
      const CategoryEntry entry = RecordOf(*after, n);
      if (n == static_cast<std::size_t>(c.number)) {
        EXPECT_EQ(TextOf(entry), Padded("Fishing Boards")) << n;
        if (n > wholeBefore) {  // a new record: all 37 bytes as the door writes them
          CategoryEntry fresh;
          platform::SetText(fresh.categoryText, "Fishing Boards");
          const auto image = fresh.Encode();
          EXPECT_EQ(after->substr((n - 1) * 37, 37), std::string(image.begin(), image.end())) << n;
        }
        if (n <= wholeBefore) {
          EXPECT_EQ(entry.categoryWord, RecordOf(*c.before, n).categoryWord) << "word kept";
        }
      } else if (n <= wholeBefore) {
        // Compared as raw bytes, so that a neighbour changed in its word or its padding shows up
        // too.
        EXPECT_EQ(after->substr((n - 1) * 37, 37), c.before->substr((n - 1) * 37, 37)) << "record " << n << " kept";
      } else {
        EXPECT_EQ(TextOf(entry), Padded("")) << "record " << n << " empty";
        EXPECT_EQ(entry.categoryWord, 0) << n;
      }
    }
    // No handle may be left open once the call returns.
    EXPECT_EQ(node.fs.openFileCount(), 0);
    // What it says it wrote is what the file holds.
    for (const Item& item : report->items) {
      // The stem matches both the singular and the plural wording; other items carry no file size
      // to compare.
      if (item.text.find("empty categor") == std::string::npos) continue;
      EXPECT_NE(item.text.find("(" + std::to_string(after->size()) + " bytes)"), std::string::npos) << item.text;
    }
  }
}

// A refusal is a report with ok false, not a failed status, and it leaves both the list of files
// and the bytes of the table as they were.
TEST(SetCategory, WritesNothingWhenTheNumberOrTheNameDoesNotFit) {
  struct Case {
    int number;
    std::string name;
    const char* why;
  };
  // 36 bytes is one too many for the field. The arrow's UTF-8 bytes all lie above 0x7F, so only a
  // check made after the conversion to code page 437 can find its 27.
  const Case cases[] = {
      {0, "Zero", "no category 0"},
      {41, "Past", "no category 41"},
      {5, std::string(36, 'x'), "longer than the 35 bytes"},
      {5, "Red\x1b[5mBlink", "a control byte (27)"},
      {5, "Ring\a", "a control byte (7)"},
      {5, "Two\r\nLines", "a control byte (13)"},
      {5, "Tab\tbed", "a control byte (9)"},
      {5, "Del\x7f", "a control byte (127)"},
      {5, "Arrow \xe2\x86\x90", "a control byte (27)"},  // U+2190 is code page 437's 0x1B
  };
  for (const Case& c : cases) {
    Node node(true);
    node.Write();
    const std::vector<std::string> before = node.fs.HostFiles();
    const std::string bytes = *node.fs.FileBytes(kTable);
    platform::Result<Report> report = SetCategory(node.fs, c.number, c.name);
    ASSERT_TRUE(report.ok());
    EXPECT_FALSE(report->ok);
    ASSERT_FALSE(report->items.empty());
    EXPECT_NE(report->items[0].text.find(c.why), std::string::npos) << report->items[0].text;
    EXPECT_EQ(node.fs.HostFiles(), before);
    EXPECT_EQ(*node.fs.FileBytes(kTable), bytes);
  }
}

// The accented letter is two bytes in UTF-8 and the single byte 0x82 in the table, so the name
// takes 5 bytes and 30 blanks follow.
TEST(SetCategory, NameIsStoredInCodePage437) {
  Node node(true);
  node.Write();
  platform::Result<Report> report = SetCategory(node.fs, 1, "Caf\xC3\xA9s");  // "Cafés" in UTF-8
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(TextOf(RecordOf(*node.fs.FileBytes(kTable), 1)), Padded("Caf\x82s"));
}

// A configuration cut short names no usable directory: every writing
// subcommand stops at it with its line, and writes nothing.
TEST(WritingSubcommands, StopAtACutOrDamagedConfiguration) {
  // The two passes break the configuration differently: a file that ends after 250 bytes, and a
  // full one with a zero byte inside the item C path.
  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "damaged");
    Node node(true);
    if (cut) {
      node.configLength = 250;
    } else {
      node.record.listDir[3] = '\0';
    }
    node.Write();
    node.fs.AddFile("/srv/fido/data/VRO00005.001", "x");
    // Dated 30 days back, in nanoseconds, to give Prune a packet it might remove; without one, an
    // unchanged file list would say little about it.
    node.fs.SetModified("/srv/fido/data/VRO00005.001", node.fs.now() - 30 * 86400LL * 1000000000LL);
    const std::vector<std::string> before = node.fs.HostFiles();
    const std::string table = *node.fs.FileBytes(kTable);
    // SetCategory, Prune and NodeStatus must all lead with this same text as their first item.
    const std::string what = cut ? "TARNWICK.CFG holds 250 of its 510 bytes" : "item C (VELDRIS Path) holds the byte 0x00";
    platform::Result<Report> set = SetCategory(node.fs, 1, "Name");
    ASSERT_TRUE(set.ok()) << set.status().ToString();
    EXPECT_FALSE(set->ok);
    EXPECT_NE(set->items[0].text.find(what), std::string::npos) << set->items[0].text;
    platform::Result<Report> pruned = Prune(node.fs, {});
    ASSERT_TRUE(pruned.ok()) << pruned.status().ToString();
    EXPECT_FALSE(pruned->ok);
    EXPECT_NE(pruned->items[0].text.find(what), std::string::npos) << pruned->items[0].text;
    platform::Result<Report> status = NodeStatus(node.fs);
    ASSERT_TRUE(status.ok()) << status.status().ToString();
    EXPECT_FALSE(status->ok);
    EXPECT_NE(status->items[0].text.find(what), std::string::npos) << status->items[0].text;
    // Compared once after the three calls, so a change by any of them fails here.
    EXPECT_EQ(node.fs.HostFiles(), before);
    EXPECT_EQ(*node.fs.FileBytes(kTable), table);
  }
}

}  // namespace
}  // namespace tarnwick::ctl

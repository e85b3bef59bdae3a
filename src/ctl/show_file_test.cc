// tarnwickctl show on every record kind, a part record at the end included.
#include "ctl/show_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/record_bytes.h"
#include "support/json_check.h"
#include "support/netmail_image.h"
#include "support/node_world.h"
#include "support/record_images.h"
#include "transport/netmail_writer.h"

namespace tarnwick::ctl {
namespace {

using Node = support::ExampleNode;

// The texts of a report sorted by kind, so that tests can go by index. Body lines share `records`
// with the header, which puts a netmail's header at 0 and its first body line at 1.
struct Shown {
  std::vector<std::string> records;
  std::vector<std::string> parts;
  std::string summary;
  Report report;
};

// Stores the bytes under `path` and shows them, with the kind taken from the name; tests therefore
// need a name that KindOfName knows. If it does not, the expectation fails and the entries kind
// merely lets the helper finish.
Shown Show(platform::MemoryFileSystem& fs, const std::string& path, const std::string& bytes) {
  fs.AddFile(path, bytes);
  std::optional<FileKind> kind = KindOfName(path);
  EXPECT_TRUE(kind) << path;
  Shown shown;
  platform::Status status = ShowFile(fs, path, kind.value_or(FileKind::kEntries), shown.report);
  EXPECT_TRUE(status.ok()) << status.ToString();
  // Whatever is shown, its JSON holds each key once in every object.
  std::ostringstream json;
  WriteJson(shown.report, json);
  EXPECT_EQ(support::JsonProblem(json.str()), "") << json.str();
  for (const Item& item : shown.report.items) {
    if (item.kind == "record" || item.kind == "body") shown.records.push_back(item.text);
    if (item.kind == "part") shown.parts.push_back(item.text);
    if (item.kind == "summary") shown.summary = item.text;
  }
  return shown;
}

// Mixes cases and directories, as neither may matter. ".msg" has the extension of a netmail but no
// number in front, so it has no kind.
TEST(Show, KindsByName) {
  struct Case {
    const char* name;
    std::optional<FileKind> kind;
  };
  const Case cases[] = {{"/x/veldris.dat", FileKind::kEntries},  {"VELDRIS.IBT", FileKind::kEntries},
                        {"tarnwick.tmp", FileKind::kEntries},    {"TARNWICK.IBN", FileKind::kEntries},
                        {"in/VRO00005.012", FileKind::kEntries}, {"vri00007.001", FileKind::kEntries},
                        {"VRG00005.001", FileKind::kCategories}, {"veldris.grp", FileKind::kCategories},
                        {"VELDNODE.DAT", FileKind::kNodes},      {"tarnwick.cfg", FileKind::kConfig},
                        {"netmail/59.msg", FileKind::kNetmail},  {"packet.ctl", FileKind::kCounter},
                        {"netmail/.msg", std::nullopt},          {"readme.txt", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(KindOfName(c.name), c.kind) << c.name;
}

// The file is three entries and 100 stray bytes, 3 * 450 + 100 = 1450 in all, so the part record
// is #4. The third entry differs from the first only in case and trailing blanks and must point
// back to #1, leaving 2 keys among 3 entries.
TEST(Show, EntriesWithTheirDuplicateKeyAndAPartRecord) {
  platform::MemoryFileSystem fs;
  listdata::ListEntry first = support::MakeEntry("Alpha Board");
  platform::SetText(first.textA, "The Alpha");
  first.wordE = 7;
  listdata::ListEntry again = support::MakeEntry("ALPHA board   ");
  Shown shown = Show(
      fs, "/l/VELDRIS.DAT",
      support::EntryBytes(first) + support::EntryFile({"Beta"}) + support::EntryBytes(again) + std::string(100, 'x'));
  ASSERT_EQ(shown.records.size(), 3u);
  // Searching backwards from position 0 matches only at the start of the line, so this fixes the
  // order of number, key and first text, not just their presence.
  EXPECT_EQ(shown.records[0].rfind("#1 key \"Alpha Board\" (compared as \"ALPHA BOARD\") textA \"The Alpha\"", 0), 0u)
      << shown.records[0];
  EXPECT_NE(shown.records[0].find("wordE 7"), std::string::npos);
  EXPECT_NE(shown.records[2].find("DUPLICATE of #1"), std::string::npos) << shown.records[2];
  EXPECT_EQ(shown.records[1].find("DUPLICATE"), std::string::npos);
  ASSERT_EQ(shown.parts.size(), 1u);
  EXPECT_EQ(shown.parts[0].rfind("#4 part record: 100 of 450 bytes", 0), 0u) << shown.parts[0];
  EXPECT_EQ(shown.summary, "3 entries, 2 keys");
}

// 41 records and 3 bytes. Index 40 is category 41, the first to be marked, index 39 is category
// 40, and the leftover counts as #42.
TEST(Show, CategoriesBeyondTheFortySent) {
  platform::MemoryFileSystem fs;
  Shown shown = Show(fs, "/l/VRG00005.001", support::CategoryFile("Net", 41) + "abc");
  ASSERT_EQ(shown.records.size(), 41u);
  EXPECT_NE(shown.records[40].find("beyond the 40"), std::string::npos);
  EXPECT_EQ(shown.records[39].find("beyond"), std::string::npos);
  ASSERT_EQ(shown.parts.size(), 1u);
  EXPECT_EQ(shown.parts[0].rfind("#42 part record: 3 of 37 bytes", 0), 0u);
}

// The second node has number 7, which keeps position and node number apart. The two stray bytes
// become a part record and do not raise the count in the summary.
TEST(Show, NodeTable) {
  platform::MemoryFileSystem fs;
  Shown shown = Show(fs, "/m/VELDNODE.DAT",
                     support::NodeTable({Node::Named(1, "Co-ordinator Board"), Node::Named(7, "Seven")}) + "zz");
  EXPECT_EQ(shown.records, (std::vector<std::string>{"#1 1:100/1 \"Co-ordinator Board\"", "#2 1:100/7 \"Seven\""}));
  ASSERT_EQ(shown.parts.size(), 1u);
  EXPECT_EQ(shown.summary, "2 nodes");
}

// There are 14 lines: the items A to M and the one with the values stored along with A. An index
// is thus the letter's place from 0, which makes G number 6 and K number 10.
TEST(Show, ConfigurationByTheScreensItems) {
  Node node(true);
  node.record.attachFlag = config::kFlagOn;
  Shown shown = Show(node.fs, "/m/TARNWICK.CFG", support::Bytes(node.record.Encode()));
  ASSERT_EQ(shown.records.size(), 14u);
  EXPECT_EQ(shown.records[0], "A Your Network Address: 1:100/1");
  EXPECT_EQ(shown.records[1], "B Route To Address: 1:100/1 (shown as USING NODELIST)");
  EXPECT_EQ(shown.records[6], "G File Path: /SRV/FIDO/INBOUND");
  EXPECT_EQ(shown.records[8], "I Attach Flag: CRASH (5)");
  EXPECT_EQ(shown.records[9], "J Direct Flag: YES (5)");
  EXPECT_EQ(shown.records[10], "K Co Ordinator: YES (5)");
  EXPECT_EQ(shown.records[13], "stored with A: ownZone 1, ownNet 100, ownNode 1; reserved byte 0");
  EXPECT_EQ(shown.summary, "TARNWICK.CFG, 510 bytes");
  // The same record cut to 300 bytes, under another directory so that the full file stays. It must
  // still be shown, with a remark on its length.
  Shown cut = Show(node.fs, "/n/TARNWICK.CFG", support::Bytes(node.record.Encode()).substr(0, 300));
  EXPECT_EQ(cut.summary, "TARNWICK.CFG, 300 bytes: a part record, the rest reads as zero");
}

// Five records are the header and four body lines. Index 2 is therefore the second body line,
// where the control byte at its start has to appear as ^A.
TEST(Show, NetmailHeaderAndKludges) {
  platform::MemoryFileSystem fs;
  const std::string subject = "/srv/fido/data/vri00005.003";
  support::OwnNetmail netmail{subject, "1:100/1"};
  netmail.node = 5;
  Shown shown = Show(fs, "/n/3.msg", netmail.Bytes());
  ASSERT_EQ(shown.records.size(), 5u);
  EXPECT_NE(shown.records[0].find("from \"VELDRIS IBBS\" 1:100/5 to \"Veldris\" 1:100/1, subject \"" + subject + "\""),
            std::string::npos)
      << shown.records[0];
  // 403 = 1 + 2 + 16 + 128 + 256, five flags in table order. The Sent bit, 8, is not among them,
  // hence "unsent".
  EXPECT_NE(shown.records[0].find("attribute 403 (Private Crash FileAttached KillSent Local), unsent"),
            std::string::npos)
      << shown.records[0];
  EXPECT_EQ(shown.records[2], "body: ^AINTL 1:100/1 1:100/5");
  // Four bytes are less than a header, so there is one part item.
  Shown part = Show(fs, "/n/4.msg", "tiny");
  EXPECT_EQ(part.parts.size(), 1u);
}

// The bytes E7 03 are 999, low byte first, the highest number in use; the next one must go back to
// 001.
TEST(Show, CounterAndAMissingFile) {
  platform::MemoryFileSystem fs;
  Shown shown = Show(fs, "/m/PACKET.CTL", std::string("\xe7\x03", 2));
  EXPECT_EQ(shown.records, std::vector<std::string>{"last packet number 999, the next is 001"});
  Report missing;
  // Looking at a file that does not exist is a good status with a report that is not ok.
  ASSERT_TRUE(ShowFile(fs, "/m/VELDRIS.DAT", FileKind::kEntries, missing).ok());
  EXPECT_FALSE(missing.ok);
  // Showing must not create the file it looked for: only the counter is there. Either spelling of
  // its name passes, as the case is not what this test is about.
  EXPECT_TRUE(fs.HostFiles() == std::vector<std::string>{"/m/packet.ctl"} ||
              fs.HostFiles() == std::vector<std::string>{"/m/PACKET.CTL"});
}

}  // namespace
}  // namespace tarnwick::ctl

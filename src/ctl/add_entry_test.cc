// tarnwickctl add-entry: one whole record at the end of both list files,
// or nothing at all.
#include "ctl/add_entry.h"

#include <gtest/gtest.h>

#include "listdata/reservation_note.h"
#include "platform/record_bytes.h"
#include "support/node_world.h"
#include "support/record_images.h"

namespace tarnwick::ctl {
namespace {

using Node = support::ExampleNode;

// Starts from a damaged list and no queue file, so a single append shows where the record lands,
// that the missing queue is created, and that both files get the same 450 bytes.
TEST(AddEntry, AppendsOneWholeRecordToTheListAndTheQueue) {
  Node node(false);
  // Two whole records and four stray bytes make 904 bytes. The new record must start at 900, the
  // last whole boundary; at 904 it would be out of line with the 450-byte records.
  node.fs.AddFile("/srv/fido/list/VELDRIS.DAT", support::EntryFile({"Old One", "Old Two"}) + "torn");
  node.Write();
  NewEntry wanted{"Test Board", {{"textA", "Test Board BBS"}, {"wordF", "3"}, {"textG2", "telnet://x"}}, false};
  platform::Result<Report> report = AddEntry(node.fs, wanted);
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  EXPECT_TRUE(report->ok);
  const std::string list = *node.fs.FileBytes("/srv/fido/list/VELDRIS.DAT");
  const std::string queue = *node.fs.FileBytes("/srv/fido/list/veldris.ibt");
  ASSERT_EQ(list.size(), 3 * 450u);  // over the torn end, as an append of the door goes
  EXPECT_EQ(support::KeysOf(list), (std::vector<std::string>{"Old One", "Old Two", "Test Board"}));
  ASSERT_EQ(queue.size(), 450u);
  EXPECT_EQ(list.substr(900), queue);
  std::array<std::uint8_t, 450> image{};
  std::copy(queue.begin(), queue.end(), image.begin());
  listdata::ListEntry entry = listdata::ListEntry::Decode(image);
  EXPECT_EQ(platform::FieldText(entry.textA).substr(0, 15), "Test Board BBS ");
  EXPECT_EQ(entry.wordF, 3);
  // The textG names count from 1 and the array from 0, so textG2 lands in textG[1].
  EXPECT_EQ(platform::TrimRight(platform::FieldText(entry.textG[1])), "telnet://x");
  // A text field that was not given is filled with blanks, not with zero bytes.
  EXPECT_EQ(platform::FieldText(entry.textD), std::string(40, ' '));
  ASSERT_EQ(report->items.size(), 2u);
  // Record numbers in the report count from 1, and the key is shown in capitals although the list
  // keeps it as typed.
  EXPECT_EQ(report->items[0].text, "wrote entry TEST BOARD as record 3 at the end of /srv/fido/list/VELDRIS.DAT");
}

// A refusal is an answer, not a failure: the result is ok and the report inside it says no. A
// failed write, by contrast, gives no report at all.
TEST(AddEntry, RefusesWithoutWritingAnything) {
  struct Case {
    const char* what;
    NewEntry entry;
  };
  // 256 is one more than a byte can hold. The duplicate differs from the listed key in case and in
  // trailing blanks, so the comparison has to ignore both.
  const Case cases[] = {
      {"empty key", {"   ", {}, false}},
      {"key of 61 bytes", {std::string(61, 'k'), {}, false}},
      {"unknown field", {"K", {{"textZ", "x"}}, false}},
      {"text too long", {"K", {{"textB", "12345678901"}}, false}},
      {"number out of range", {"K", {{"byteC", "256"}}, false}},
      {"number not a number", {"K", {{"wordE", "7x"}}, false}},
      {"duplicate key", {"old one  ", {}, false}},
  };
  for (const Case& c : cases) {
    Node node(false);
    node.fs.AddFile("/srv/fido/list/VELDRIS.DAT", support::EntryFile({"Old One"}));
    node.Write();
    // Comparing the host's files catches a queue file created before the refusal; the list's size
    // catches a record already appended.
    const std::vector<std::string> before = node.fs.HostFiles();
    platform::Result<Report> report = AddEntry(node.fs, c.entry);
    ASSERT_TRUE(report.ok()) << c.what;
    EXPECT_FALSE(report->ok) << c.what;
    EXPECT_EQ(node.fs.HostFiles(), before) << c.what;
    EXPECT_EQ(node.fs.FileBytes("/srv/fido/list/VELDRIS.DAT")->size(), 450u) << c.what;
  }
}

TEST(AddEntry, FindsTheKeyAnywhereInALongList) {
  std::vector<std::string> keys;
  for (int i = 1; i <= 700; ++i) keys.push_back("Board " + std::to_string(i));
  // The first and last records, and places on either side of 256 and just past 512, so a search
  // that goes wrong at such a boundary gives a wrong number or finds nothing.
  for (const int at : {1, 256, 257, 513, 700}) {
    Node node(false);
    node.fs.AddFile("/srv/fido/list/VELDRIS.DAT", support::EntryFile(keys));
    node.Write();
    platform::Result<Report> report = AddEntry(node.fs, NewEntry{"board " + std::to_string(at), {}, false});
    ASSERT_TRUE(report.ok()) << report.status().ToString();
    EXPECT_FALSE(report->ok) << at;
    // The blank after the number keeps "record 1" from matching "record 100".
    EXPECT_NE(report->items[0].text.find("already as record " + std::to_string(at) + " "), std::string::npos)
        << report->items[0].text;
    EXPECT_EQ(node.fs.FileBytes("/srv/fido/list/VELDRIS.DAT")->size(), 700 * 450u);
    EXPECT_EQ(node.fs.openFileCount(), 0);
  }
}

TEST(AddEntry, AddsADuplicateWhenAskedTo) {
  Node node(false);
  node.fs.AddFile("/srv/fido/list/VELDRIS.DAT", support::EntryFile({"Old One"}));
  node.Write();
  platform::Result<Report> report = AddEntry(node.fs, NewEntry{"OLD ONE", {}, true});
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok);
  EXPECT_EQ(node.fs.FileBytes("/srv/fido/list/VELDRIS.DAT")->size(), 900u);
}

// A run killed right after it extended the list leaves records of zero
// bytes and its note; add-entry mends them first, under the run lock, so a
// key of the killed run's packet is found and not listed twice.
TEST(AddEntry, MendsWhatAKilledRunLeftBeforeLookingForTheKey) {
  Node node(false);
  const std::string noted = support::EntryBytes(support::MakeEntry("Test Board"));
  // The list is 900 bytes long and its second record is all zeroes. The note below carries the
  // bytes that belong at offset 450.
  node.fs.AddFile("/srv/fido/list/VELDRIS.DAT", support::EntryFile({"Old One"}) + std::string(450, '\0'));
  listdata::NoteOfReservation note;
  note.listOffset = 450;
  note.records.assign(noted.begin(), noted.end());
  const std::vector<std::uint8_t> bytes = note.Encode();
  node.fs.AddFile("/srv/fido/module/TARNWICK.RSV", std::string(bytes.begin(), bytes.end()));
  node.fs.AddFile("/srv/fido/module/TARNWICK.LCK", "");
  node.Write();
  platform::Result<Report> report = AddEntry(node.fs, NewEntry{"test board", {}, false});
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  EXPECT_FALSE(report->ok);
  // Still two records: the noted entry has replaced the zeroes, and the typed key, which matches
  // it but for case, has added nothing.
  EXPECT_EQ(*node.fs.FileBytes("/srv/fido/list/VELDRIS.DAT"), support::EntryFile({"Old One"}) + noted);
}

TEST(AddEntry, AFailedWriteIsReported) {
  Node node(false);
  node.Write();
  // Leaves room for 100 more bytes, less than one 450-byte record, so the append cannot be
  // completed.
  node.fs.SetCapacity(node.fs.TotalBytes() + 100);
  platform::Result<Report> report = AddEntry(node.fs, NewEntry{"K", {}, false});
  EXPECT_FALSE(report.ok());
}

}  // namespace
}  // namespace tarnwick::ctl

// tarnwickctl network at a co-ordinator in a scratch node, its outputs read
// by the programs that will read them: the metrics by promtool (Debian's
// prometheus package), the page by tidy (an HTML validator) and by headless
// Chromium, which draws it at a desktop's and at a phone's width.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/node_list.h"
#include "exchange/ledger.h"
#include "platform/record_bytes.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Checks the files that tarnwickctl network writes against a node whose history is known. Before
// each test SetUp fills a scratch directory with a configuration, a node table, thirty days of
// ledger lines counted back from the present, and two inbound packets. A test then runs the
// control program through RunTool and asserts exit status 0 before another program reads the
// result. The expected ages, counts and names follow from what SetUp wrote, so the two have to
// change together. RunTool makes the given directory both working directory and HOME, and hands
// back exit status and output.
support::ProcessResult RunTool(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                           const std::string& input = "") {
  support::ProcessOptions options;
  options.workingDirectory = directory;
  options.stdinText = input;
  options.timeout = std::chrono::milliseconds(120000);
  options.environment = {"HOME=" + directory.string()};
  return support::RunProcess(program, args, options);
}

// Only the name of WorldNode's entry is replaced, so a test can search the output for a text it
// chose.
config::NodeEntry Board(std::int16_t node, const char* name) {
  config::NodeEntry entry = support::WorldNode(node);
  platform::SetText(entry.bbsName, name);
  return entry;
}

// The co-ordinator 1:100/1 and three members: 1:100/2 heard from an hour
// ago, 1:100/3 three days ago, 1:100/4 silent for ten days; node 9, not in
// the table, has two packets in the inbound.
class NetworkPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = scratch_.path();
    support::MakeTestDirectories(root);
    support::WriteConfigFile(root, support::TestConfigRecord(root, support::kCoordinatorNode));
    // The name of node 2 holds <, > and & on purpose: the page test looks for their escaped forms.
    scratch_.WriteFile("VELDNODE.DAT", support::NodeTable({Board(1, "Harbour Hub"), Board(2, "Night Owl <BBS> & Co"),
                                                           Board(3, "Lighthouse Point"), Board(4, "Kestrel Valley")}));
    const std::int64_t now = std::time(nullptr);
    std::string ledger = std::string(exchange::kLedgerFirstLine) + "\n";
    int sequence = 1;
    // Appends one ledger line dated `ago` seconds before now. Inbound lines carry two further
    // counts, the records and 0, and no message name; outbound lines carry a message name and no
    // such counts.
    const auto line = [&](std::int64_t ago, exchange::LedgerRun run, int node, const char* prefix,
                          std::uint64_t records) {
      char name[16];
      // Three letters, five digits, a dot and three digits make 12 characters, as in VRI00002.001,
      // which fits the 16 bytes with its terminator. The loop below uses 139 sequence numbers, so
      // three digits suffice. The increment happens here, so the message name further down is one
      // higher than the packet's number.
      std::snprintf(name, sizeof name, "%s%05d.%03d", prefix, node, sequence++);
      const bool in = run == exchange::LedgerRun::kCoordinatorIn;
      ledger += exchange::FormatLedgerLine(
          now - ago, {run, "1:100/" + std::to_string(node), name, exchange::LedgerKind::kEntries, records,
                      in ? std::optional<std::uint64_t>(records) : std::nullopt, in ? std::optional<std::uint64_t>(0)
                                                                                   : std::nullopt,
                      records * 450, in ? std::nullopt : std::optional<std::string>(std::to_string(sequence) + ".MSG")});
    };
    // Days run from oldest to newest, so the ledger's times never go backwards.
    for (int day = 29; day >= 0; --day) {
      // The extra hour puts day 0 at 3600 seconds ago, and its outbound lines, 600 seconds later,
      // at 3000 seconds ago, still in the past.
      const std::int64_t ago = day * 86400 + 3600;
      line(ago, exchange::LedgerRun::kCoordinatorIn, 2, "VRI", 1 + day % 4);
      // The last day that passes is 3, so node 3 was last heard three days and an hour ago. For
      // node 4 below it is day 10, the first even day allowed.
      if (day >= 3 && day % 3 == 0) line(ago, exchange::LedgerRun::kCoordinatorIn, 3, "VRI", 2);
      if (day >= 10 && day % 2 == 0) line(ago, exchange::LedgerRun::kCoordinatorIn, 4, "VRI", 3);
      for (int node : {2, 3, 4}) line(ago - 600, exchange::LedgerRun::kCoordinatorOut, node, "VRO", 4);
    }
    // It has no line end, so it must stay the last thing added: text after it would join the
    // broken line. The metrics test expects it as the one skipped line.
    ledger += "2026-01-01T00:00:00Z coordinator-in 1:100/2 VRI";  // a run killed inside its write
    scratch_.WriteFile("TARNWICK.LDG", ledger);
    scratch_.WriteFile("inbound/vri00009.001", support::EntryFile({"Stranger"}));
    scratch_.WriteFile("inbound/vri00009.002", support::EntryFile({"Stranger too"}));
  }

  void TearDown() override {
    // TARNWICK_KEEP_PAGE=1 keeps the node, its page and the screenshots to look at.
    if (const char* keep = std::getenv("TARNWICK_KEEP_PAGE"); keep != nullptr && *keep == '1') {
      scratch_.Keep();
      std::cout << "kept in " << scratch_.path().string() << "\n";
    }
  }

  fs::path Path(const char* name) const { return scratch_.path() / name; }

  // GoogleTest builds a new fixture for each test, so no test sees another's output files or
  // browser profiles.
  support::ScratchDir scratch_;
};

// The width and height in a PNG file's IHDR chunk.
std::pair<int, int> PngSize(const std::string& png) {
  // The signature's first byte is not a letter, hence the comparison from offset 1. Width and
  // height end at byte 24. A missing or short picture gives {0, 0}, which matches no screen size.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  // Reads four bytes, highest first. A width of 390 is stored as 0, 0, 1, 134, giving 256 + 134.
  // Without the unsigned casts, a signed char would turn 134 into -122 and spoil the result.
  const auto be32 = [&png](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// Callers append the mode and the address, and pass a different profile directory for each start,
// so no run depends on state left by another.
std::vector<std::string> ChromiumFlags(const fs::path& profile) {
  std::vector<std::string> flags = {"--headless",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--hide-scrollbars",
                                    "--user-data-dir=" + profile.string()};
  // Chromium's sandbox refuses to run as root, and only then is it left out.
  if (::geteuid() == 0) flags.push_back("--no-sandbox");
  return flags;
}

TEST_F(NetworkPage, MetricsPassPromtool) {
  support::ProcessResult ctl =
      RunTool(TARNWICK_CTL_BINARY, {"network", "--metrics", Path("tarnwick.prom").string()}, scratch_.path());
  ASSERT_EQ(0, ctl.exitStatus) << ctl.err;
  EXPECT_FALSE(fs::exists(Path("tarnwick.prom.tmp")));
  // A missing file becomes an empty string, which the next assertion stops before promtool is
  // given nothing to check.
  const std::string metrics = support::ReadHostFile(Path("tarnwick.prom")).value_or("");
  ASSERT_FALSE(metrics.empty());
  support::ProcessResult check = RunTool("/usr/bin/promtool", {"check", "metrics"}, scratch_.path(), metrics);
  EXPECT_EQ(0, check.exitStatus) << check.out << check.err << metrics;
  EXPECT_NE(metrics.find("tarnwick_node_silent{node=\"1:100/4\",name=\"Kestrel Valley\"} 1\n"), std::string::npos);
  // The value 2 is the two inbound packets of node 9.
  EXPECT_NE(metrics.find("tarnwick_unlisted_node_inbound_packets{node=\"node 9\"} 2\n"), std::string::npos);
  EXPECT_NE(metrics.find("tarnwick_ledger_skipped_lines 1\n"), std::string::npos);
}

TEST_F(NetworkPage, PageIsValidHtml) {
  support::ProcessResult ctl =
      RunTool(TARNWICK_CTL_BINARY, {"network", "--html", Path("network.html").string()}, scratch_.path());
  ASSERT_EQ(0, ctl.exitStatus) << ctl.err;
  // tidy: 0 clean, 1 warnings, 2 errors; both of the last fail here.
  support::ProcessResult tidy =
      RunTool("/usr/bin/tidy", {"-quiet", "-errors", "--show-warnings", "yes", Path("network.html").string()},
          scratch_.path());
  EXPECT_EQ(0, tidy.exitStatus) << tidy.out << tidy.err;
}

TEST_F(NetworkPage, ChromiumDrawsOneElementPerNodeAtBothWidths) {
  support::ProcessResult ctl =
      RunTool(TARNWICK_CTL_BINARY, {"network", "--html", Path("network.html").string()}, scratch_.path());
  ASSERT_EQ(0, ctl.exitStatus) << ctl.err;
  const std::string url = "file://" + Path("network.html").string();

  std::vector<std::string> dump = ChromiumFlags(Path("profile-dom"));
  dump.push_back("--dump-dom");
  dump.push_back(url);
  support::ProcessResult dom = RunTool("/usr/bin/chromium", dump, scratch_.path());
  ASSERT_EQ(0, dom.exitStatus) << dom.err;
  // The pattern needs class before data-node, with exactly these spaces and quotes; a change in
  // how the page writes the element must be followed here.
  const std::regex nodeElement("<g class=\"node (age-[a-z]+)\" data-node=\"([0-9:/]+)\">");
  std::map<std::string, std::string> classes;
  // Counted apart from the map, because a node drawn twice would overwrite its own key and leave
  // the map looking right.
  int elements = 0;
  for (auto it = std::sregex_iterator(dom.out.begin(), dom.out.end(), nodeElement); it != std::sregex_iterator();
       ++it) {
    ++elements;
    classes[(*it)[2]] = (*it)[1];
  }
  EXPECT_EQ(3, elements) << dom.out;
  // An hour, three days and ten days of silence give the three classes. The co-ordinator's own
  // node is not among the elements.
  EXPECT_EQ((std::map<std::string, std::string>{
                {"1:100/2", "age-day"}, {"1:100/3", "age-week"}, {"1:100/4", "age-silent"}}),
            classes);
  // An unescaped <BBS> would have been parsed as a tag, and this text would not appear in the
  // dump.
  EXPECT_NE(dom.out.find("Night Owl &lt;BBS&gt; &amp; Co"), std::string::npos) << "names are escaped";

  const struct {
    const char* name;
    int width;
    int height;
  } screens[] = {{"desktop", 1280, 800}, {"phone", 390, 844}};
  for (const auto& screen : screens) {
    const fs::path shot = Path((std::string(screen.name) + ".png").c_str());
    std::vector<std::string> flags = ChromiumFlags(Path((std::string("profile-") + screen.name).c_str()));
    flags.push_back("--window-size=" + std::to_string(screen.width) + "," + std::to_string(screen.height));
    flags.push_back("--screenshot=" + shot.string());
    flags.push_back(url);
    support::ProcessResult drawn = RunTool("/usr/bin/chromium", flags, scratch_.path());
    EXPECT_EQ(0, drawn.exitStatus) << screen.name << ": " << drawn.err;
    // If no picture was written, the empty string fails both checks below, and the loop still goes
    // on to the next screen.
    const std::string png = support::ReadHostFile(shot).value_or("");
    EXPECT_EQ(std::make_pair(screen.width, screen.height), PngSize(png)) << screen.name;
    EXPECT_GT(png.size(), 20000u) << screen.name << ": a page drawn, not an empty one";
  }
}

}  // namespace
}  // namespace tarnwick

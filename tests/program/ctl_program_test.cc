// The built tarnwickctl in a scratch node, as a sysop runs it: it changes
// and creates nothing but with add-entry, its exit status tells the
// outcome, and it sees what the built tarnwick leaves waiting.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/json_check.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Runs the built tarnwickctl as a child process and judges it by its exit status, its two output
// streams and the files it leaves on disk. Ctl starts the program with the scratch node as working
// directory, so file names given relative to the node resolve there. The fixture builds a fresh
// node for each test, and a test then adds, ages or damages files before calling the program. Many
// checks look for exact fragments of the output, so rewording a message in the program means
// changing them here too.
support::ProcessResult Ctl(const std::vector<std::string>& args, const fs::path& directory) {
  support::ProcessOptions options;
  options.workingDirectory = directory;
  return support::RunProcess(TARNWICK_CTL_BINARY, args, options);
}

// Every file below `root`: its bytes and its modification time.
std::map<std::string, std::pair<std::string, long long>> Snapshot(const fs::path& root) {
  // Keyed by path, so comparing two snapshots shows a file that was added or removed as well as
  // one whose bytes or time changed. The root itself gets no entry.
  std::map<std::string, std::pair<std::string, long long>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // Directories are recorded with empty contents, but their time still counts: creating a file
    // in a subdirectory and deleting it again changes that directory's time. Seconds and
    // nanoseconds are joined into one number, so 2 s and 5 ns become 2000000005, and a rewrite
    // with the same bytes within one second can still be seen.
    files[entry.path().string()] = {entry.is_regular_file() ? support::ReadHostFile(entry.path()).value_or("") : "",
                                    static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
  }
  return files;
}

class CtlBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    support::WriteTestConfig(scratch_.path());
    // Two records in the list: add-entry's "record 3" further down depends on this count.
    scratch_.WriteFile("veldris/VELDRIS.DAT", support::EntryFile({"One", "Two"}));
  }
  support::ScratchDir scratch_;
};

TEST_F(CtlBinary, LooksWithoutChangingOrCreatingAFile) {
  scratch_.WriteFile("veldris/VELDRIS.IBT", support::EntryFile({"Two"}));
  const auto before = Snapshot(scratch_.path());
  // The looks include ones that may well find something wrong, such as a binkd configuration that
  // is not there, because a failing look must leave the node alone too.
  const std::vector<std::vector<std::string>> looks = {{"check"},
                                                       {"--json", "check"},
                                                       {"status"},
                                                       {"--json", "status"},
                                                       {"show", "veldris/VELDRIS.DAT"},
                                                       {"show", "tarnwick.cfg"},
                                                       {"show", "--as", "nodes", "veldris/VELDRIS.DAT"},
                                                       {"show", "VELDNODE.DAT"},
                                                       {"check", "--binkd", "missing.conf"},
                                                       {"network"},
                                                       {"--json", "network", "--days", "3"}};
  for (const auto& args : looks) {
    support::ProcessResult r = Ctl(args, scratch_.path());
    // Both 0 and 1 are accepted, as a look may report a problem. Status 2 would mean that the
    // arguments were not understood and the look never took place.
    EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 1) << args[0] << ": " << r.err;
    // Indexing args[1] relies on the table above, where "--json" is followed by a command in each
    // row that has it.
    if (args[0] == "--json") {
      EXPECT_EQ(support::JsonLinesProblem(r.out), "") << args[1] << "\n" << r.out;
    }
  }
  // Compared once, after the whole batch, so a failure shows that some look wrote but not which
  // one. Run the rows singly to find it.
  EXPECT_EQ(Snapshot(scratch_.path()), before);
}

TEST_F(CtlBinary, ExitStatusSaysWhetherAllIsWell) {
  // This node has no binkd: "-" keeps check from reading Debian's binkd.cfg.
  support::ProcessResult well = Ctl({"check", "--binkd", "-"}, scratch_.path());
  EXPECT_EQ(well.exitStatus, 0) << well.out << well.err;
  EXPECT_NE(well.out.find("all well: member 1:100/2"), std::string::npos) << well.out;

  // Removing the log directory is the one change between the two checks, which ties status 1 and
  // the code directory-missing to it.
  fs::remove_all(scratch_.Path("log"));
  support::ProcessResult broken = Ctl({"--json", "check", "--binkd", "-"}, scratch_.path());
  EXPECT_EQ(broken.exitStatus, 1);
  // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
  // test: nothing may be printed ahead of the JSON.
  EXPECT_EQ(broken.out.rfind("{\"command\":\"check\",\"items\":[", 0), 0u) << broken.out;
  EXPECT_NE(broken.out.find("],\"ok\":false}\n"), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("\"code\":\"directory-missing\""), std::string::npos) << broken.out;
  EXPECT_EQ(support::JsonLinesProblem(broken.out), "") << broken.out;

  // Mistakes in the command line itself: no command, an unknown one, a missing operand, an option
  // that belongs to another command, and add-entry without its key. They end with 2, apart from
  // the 1 of a check that ran and found a problem.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"frobnicate"}, {"show"}, {"check", "--key", "x"}, {"add-entry"}}) {
    support::ProcessResult usage = Ctl(args, scratch_.path());
    EXPECT_EQ(usage.exitStatus, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(usage.err.find("usage: tarnwickctl"), std::string::npos);
  }
}

// The packaged units run the exchange as ftn (Debian's binkd user); a node
// set up as root and handed to ftn for its runs is named directory by
// directory, the configuration too, before a run fails on it.
TEST_F(CtlBinary, CheckForTheServiceUserNamesEveryPlaceItCannotWrite) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root: the node is made root's and one directory given to another user";
  // The account is looked up again below because this call only asks whether ftn exists. getpwnam
  // may reuse its result storage, so the ids are used before anything else looks up a user.
  const char* user = ::getpwnam("ftn") ? "ftn" : "nobody";
  const struct passwd* account = ::getpwnam(user);
  ASSERT_NE(account, nullptr) << "neither ftn nor nobody is a user here";
  // Mode 0755 lets the user reach and read the node but not write to it, so the first check
  // reports missing write permission, not unreachable places.
  fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  // One directory is the user's own: it is not named.
  ASSERT_EQ(::chown(scratch_.Path("netmail").c_str(), account->pw_uid, account->pw_gid), 0);
  support::ProcessResult r = Ctl({"check", "--binkd", "-", "--user", user}, scratch_.path());
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  const std::string who = std::string("problem: user ") + user + " cannot write ";
  for (const std::string& place :
       {"the module directory " + scratch_.path().string(), "item C (VELDRIS Path) " + scratch_.Path("veldris").string(),
        "item E (Data Path) " + scratch_.Path("data").string(), "item G (File Path) " + scratch_.Path("inbound").string(),
        "item H (Logs Path) " + scratch_.Path("log").string(), scratch_.Path("veldris/VELDRIS.DAT").string()}) {
    // The colon ends the place. Without it the module directory or the veldris directory could
    // also be matched by a longer path below it.
    EXPECT_NE(r.out.find(who + place + ":"), std::string::npos) << place << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("item F (*.MSG Path)"), std::string::npos) << r.out;
  // The runs only read the configuration, which the user may (0644).
  EXPECT_EQ(r.out.find("tarnwick.cfg"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("checked for user ") + user), std::string::npos) << r.out;

  // The scratch directory closed to others: nothing below it can be reached.
  fs::permissions(scratch_.path(), fs::perms::owner_all);
  r = Ctl({"check", "--binkd", "-", "--user", user}, scratch_.path());
  // Item F is the directory the user owns and passed the first check with. Ownership does not help
  // once a parent directory refuses the search.
  EXPECT_NE(r.out.find(std::string("problem: user ") + user + " cannot reach item F (*.MSG Path)"), std::string::npos)
      << r.out;
  // The message has to name the directory that blocks the way, here the scratch root, not the one
  // that could not be reached.
  EXPECT_NE(r.out.find("it has no search permission on " + scratch_.path().string()), std::string::npos) << r.out;
}

// A cron line without cd leaves an empty TARNWICK.CFG in the user's home:
// check there says so, and sends nobody to the setup.
TEST_F(CtlBinary, EmptyConfigurationLeftBehindIsNotTakenForANewNode) {
  // A directory of its own, because the fixture's scratch node already holds a valid
  // configuration.
  support::ScratchDir home;
  home.WriteFile("tarnwick.cfg", "");
  home.WriteFile("tarnwick.lck", "");
  support::ProcessResult r = Ctl({"check", "--binkd", "-"}, home.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.out.find("holds 0 byte(s): no configuration was saved in this directory"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("an exchange run started in a directory without TARNWICK.CFG leaves such an empty file"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("SETUP"), std::string::npos) << r.out;
}

TEST_F(CtlBinary, DamagedConfigurationIsOneLineAndNoRawByte) {
  std::string bytes = *scratch_.ReadFile("tarnwick.cfg");
  // The multiplier is odd, so the 60 bytes written are all different, and control bytes are among
  // them: i = 190 gives 0x3A, a colon, while i = 215 gives 28165 & 0xFF = 0x05. A program that
  // echoed the field would therefore be caught by the loop below.
  for (std::size_t i = 190; i < 250; ++i) bytes[i] = static_cast<char>((i * 131) & 0xFF);  // item E garbled
  scratch_.WriteFile("tarnwick.cfg", bytes);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "--binkd", "-"}, std::vector<std::string>{"status"}}) {
    support::ProcessResult r = Ctl(args, scratch_.path());
    for (char c : r.out + r.err) {
      // A plain char may be signed, and a byte such as 0xBD would then be negative and fail the
      // comparison with 0x20. Newline is the one control byte let through.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << args[0] << ": byte " << int(byte);
    }
  }
  support::ProcessResult r = Ctl({"check", "--binkd", "-"}, scratch_.path());
  EXPECT_EQ(r.exitStatus, 1);
  // The fragment stops after "0x" so that the test does not depend on which garbled byte is
  // reported first.
  EXPECT_NE(r.out.find("problem: TARNWICK.CFG (510 bytes) is damaged: item E (Data Path) holds the byte 0x"),
            std::string::npos)
      << r.out;
  // Cut at 200, the file still has garbled bytes at 190 to 199, yet the short length is what must
  // be reported.
  scratch_.WriteFile("tarnwick.cfg", bytes.substr(0, 200));
  r = Ctl({"check", "--binkd", "-"}, scratch_.path());
  EXPECT_NE(r.out.find("problem: TARNWICK.CFG holds 200 of its 510 bytes"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("resolve"), std::string::npos) << r.out;
}

TEST_F(CtlBinary, HelpAndVersionOnStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    support::ProcessResult r = Ctl({help}, scratch_.path());
    EXPECT_EQ(r.exitStatus, 0);
    // Help that was asked for goes to standard output with status 0, while the usage text after a
    // mistake goes to standard error with status 2.
    EXPECT_EQ(r.out.rfind("usage: tarnwickctl", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  support::ProcessResult version = Ctl({"--version"}, scratch_.path());
  EXPECT_EQ(version.exitStatus, 0);
  // This literal has to change together with the program's version.
  EXPECT_EQ(version.out.rfind("tarnwickctl 2.2.1", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");
}

TEST_F(CtlBinary, SetCategoryMakesTheTableTheCoordinatorSends) {
  support::ProcessResult r = Ctl({"set-category", "3", "Fishing"}, scratch_.path());
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("wrote category 3 \"Fishing\" as record 3 of"), std::string::npos) << r.out;
  // The table is filled up to its full 40 categories: the one given plus 39 empty ones.
  EXPECT_NE(r.out.find("wrote 39 empty categories"), std::string::npos) << r.out;
  const std::optional<std::string> table = scratch_.ReadFile("veldris/veldris.grp");
  ASSERT_TRUE(table.has_value());
  // 40 records of 37 bytes make 1480. Category n starts at (n - 1) * 37, so category 3 is at byte
  // 74, where the next check looks.
  EXPECT_EQ(table->size(), 1480u);
  EXPECT_EQ(table->substr(2 * 37, 7), "Fishing");
  support::ProcessResult shown = Ctl({"show", "veldris/veldris.grp"}, scratch_.path());
  EXPECT_NE(shown.out.find("#3 categoryText \"Fishing\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("40 categories"), std::string::npos) << shown.out;
}

TEST_F(CtlBinary, PruneRemovesAnOldSentPacketAndKeepsTheRest) {
  scratch_.WriteFile("data/VRI00002.001", support::EntryFile({"Old"}));
  scratch_.WriteFile("data/VRI00002.002", support::EntryFile({"New"}));
  scratch_.WriteFile("data/NOTES.TXT", "mine");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
  // The time is set after the file is written, since writing would make it new again. NOTES.TXT
  // gets the same age, so its name is what must save it.
  fs::last_write_time(scratch_.Path("data/VRI00002.001"), old);
  fs::last_write_time(scratch_.Path("data/NOTES.TXT"), old);
  // The dry run has to come first: after the real prune there would be no old packet left to
  // announce.
  support::ProcessResult dry = Ctl({"prune", "--dry-run"}, scratch_.path());
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_NE(dry.out.find("would remove packet " + scratch_.Path("data/VRI00002.001").string()), std::string::npos)
      << dry.out;
  EXPECT_TRUE(fs::exists(scratch_.Path("data/VRI00002.001")));
  support::ProcessResult r = Ctl({"prune"}, scratch_.path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("removed packet " + scratch_.Path("data/VRI00002.001").string()), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(scratch_.Path("data/VRI00002.001")));
  EXPECT_TRUE(fs::exists(scratch_.Path("data/VRI00002.002"))) << "too young";
  EXPECT_TRUE(fs::exists(scratch_.Path("data/NOTES.TXT"))) << "not ours";
}

// On the host's own file system: a packet in lower case (as the runs name
// them) that only another program's unsent netmail names, by its host path
// or through a symbolic link to the data directory, stays; the same packet
// once no netmail names it goes.
TEST_F(CtlBinary, PruneKeepsAPacketAnotherProgramsUnsentNetmailNames) {
  fs::create_directory_symlink(scratch_.Path("data"), scratch_.Path("moved"));
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
  // Three spellings of one file. Comparing the text of the paths would match the first and miss
  // the symbolic link and the doubled slash.
  for (const std::string& named : {scratch_.Path("data/vri00002.001").string(),
                                   scratch_.Path("moved/vri00002.001").string(),
                                   scratch_.Path("data").string() + "//vri00002.001"}) {
    SCOPED_TRACE(named);
    // Written and aged anew in each round, so a packet wrongly removed in one round does not spoil
    // the next.
    scratch_.WriteFile("data/vri00002.001", support::EntryFile({"Old"}));
    fs::last_write_time(scratch_.Path("data/vri00002.001"), old);
    // A sysop's own file-attach: a header naming the file, no kludge line of ours.
    std::string header(190, '\0');
    header.replace(0, 5, "Sysop");
    // The subject of a stored message starts at byte 72 and is 72 bytes long. Replacing as many
    // bytes as are inserted keeps the header at 190 bytes, so the attribute stays at byte 186.
    header.replace(72, named.size(), named);
    header[186] = 0x10;  // FileAttached, not Sent
    scratch_.WriteFile("netmail/9.msg", header);
    support::ProcessResult r = Ctl({"prune"}, scratch_.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(fs::exists(scratch_.Path("data/vri00002.001"))) << r.out;
    // Removed so that the next spelling has to protect the packet by itself, and so that no
    // netmail names it at the final prune.
    fs::remove(scratch_.Path("netmail/9.msg"));
  }
  // A netmail naming a pipe, or a directory, names no packet: prune neither
  // waits on the pipe nor stops, and the packet no netmail names goes.
  ASSERT_EQ(::mkfifo(scratch_.Path("data/pipe").c_str(), 0600), 0);
  for (const char* named : {"data/pipe", "data"}) {
    std::string header(190, '\0');
    const std::string subject = scratch_.Path(named).string();
    header.replace(72, subject.size(), subject);
    // Index 4 is the slash in "data/pipe" and the terminating null in "data", which gives 7.msg
    // and 8.msg.
    scratch_.WriteFile(std::string("netmail/") + (named[4] == '/' ? "7" : "8") + ".msg", header);
  }
  support::ProcessResult r = Ctl({"prune"}, scratch_.path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // This is the packet from the loop's last round, still ten days old. Its removal also shows that
  // prune got past the two odd netmails.
  EXPECT_FALSE(fs::exists(scratch_.Path("data/vri00002.001"))) << r.out;
}

TEST_F(CtlBinary, AddEntryWritesAndSaysSo) {
  support::ProcessResult added = Ctl({"add-entry", "--key", "Fresh Board", "--field", "textA=Fresh"}, scratch_.path());
  EXPECT_EQ(added.exitStatus, 0) << added.err << added.out;
  EXPECT_NE(added.out.find("wrote entry FRESH BOARD as record 3 at the end of"), std::string::npos) << added.out;
  // The list keeps the key as it was typed, although the message shows it in capitals, and the new
  // record follows the existing two.
  EXPECT_EQ(support::KeysOf(*scratch_.ReadFile("veldris/VELDRIS.DAT")),
            (std::vector<std::string>{"One", "Two", "Fresh Board"}));
  // The new entry also goes into veldris.ibt, the queue an outbound run sends from, and the two
  // older entries do not.
  EXPECT_EQ(support::KeysOf(*scratch_.ReadFile("veldris/veldris.ibt")), std::vector<std::string>{"Fresh Board"});

  // Differs from the stored key only in case, so it counts as a duplicate. The command line is
  // sound, hence status 1 and not 2.
  support::ProcessResult again = Ctl({"add-entry", "--key", "fresh board"}, scratch_.path());
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_NE(again.out.find("nothing written"), std::string::npos);
}

TEST_F(CtlBinary, StatusSeesWhatAnOutboundRunLeftForTheMailer) {
  // Gives the outbound run something to send, since the fixture fills the list but not the queue.
  ASSERT_EQ(Ctl({"add-entry", "--key", "Waiting Board"}, scratch_.path()).exitStatus, 0);
  support::ProcessResult run = support::RunTarnwick({"-IBBSOUT"}, scratch_.path(), "x");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  support::ProcessResult status = Ctl({"status"}, scratch_.path());
  EXPECT_EQ(status.exitStatus, 0) << status.err;
  // One entry, not three: the packet carries the queued board and leaves out the two already in
  // the list.
  EXPECT_NE(status.out.find("outbound VRI00002.001: 1 entry, netmail 2.MSG unsent"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("last OUTBOUND run: "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("PACKET.CTL: last packet number 1, the next is 002"), std::string::npos) << status.out;
  // The run names the packet file in lower case although status prints it in capitals.
  support::ProcessResult shown = Ctl({"show", "data/vri00002.001"}, scratch_.path());
  EXPECT_NE(shown.out.find("#1 key \"Waiting Board\""), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace tarnwick

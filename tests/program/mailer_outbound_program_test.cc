// The outbound reader on what the installed binkd itself writes: a poll of
// a node whose port nobody listens on leaves its flow file and its record
// of the refused call, and a flow file naming a packet keeps it there.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"
#include "support/posix_process.h"
#include "support/scratch_dir.h"
#include "transport/mailer_outbound.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr char kBinkd[] = "/usr/sbin/binkd";

TEST(MailerOutboundOfBinkd, ARefusedPollIsReadFromBinkdsOwnRecord) {
  if (!fs::exists(kBinkd)) GTEST_SKIP() << "binkd is not installed (apt-get install binkd)";
  support::ScratchDir scratch;
  const std::string root = fs::canonical(scratch.path()).string();
  for (const char* d : {"outbound", "inbound", "temp", "log"}) fs::create_directories(root + "/" + d);
  const int port = support::FreeLoopbackPort();  // free: nothing listens there
  support::WriteHostFile(root + "/binkd.conf",
                         "domain fidonet " + root + "/outbound 1\n"
                         "address 1:100/5@fidonet\n"
                         "sysname x\nsysop x\nlocation x\nnodeinfo 1,TCP,BINKP\n"
                         "log " + root + "/log/binkd.log\nconlog 0\n"
                         "pid-file " + root + "/binkd.pid\n"
                         "inbound " + root + "/inbound\ninbound-nonsecure " + root + "/inbound\n"
                         "temp-inbound " + root + "/temp\n"
                         "try 5\nhold 0\n"
                         "node 1:100/1@fidonet 127.0.0.1:" + std::to_string(port) + " secret\n");
  support::WriteHostFile(root + "/vri00005.001", std::string(450, 'x'));
  support::WriteHostFile(root + "/outbound/00640001.flo", "^" + root + "/vri00005.001\n");
  support::ProcessOptions options;
  options.workingDirectory = root;
  const support::ProcessResult poll =
      support::RunProcess(kBinkd, {"-p", "-P", "1:100/1@fidonet", root + "/binkd.conf"}, options);
  ASSERT_EQ(poll.exitStatus, 0) << poll.out << poll.err;

  platform::PosixFileSystem files;
  const auto read = transport::ReadMailerOutbound(files, {root + "/outbound", 1}, {1, 100, 1, 0});
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_TRUE(read->outboundPresent);
  EXPECT_EQ(read->Waiting(), 1u);
  ASSERT_TRUE(read->failed) << support::ReadHostFile(root + "/log/binkd.log").value_or("no log");
  EXPECT_EQ(read->failed->reason, "Connection refused");
  EXPECT_GE(read->failed->unreached, 1u);
  EXPECT_FALSE(read->busy) << "binkd is done with the node";
}

}  // namespace
}  // namespace tarnwick

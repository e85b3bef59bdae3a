// The real mailers of the three-node network: binkd moves the files,
// crashmail exports the file-attach netmails from each node's netmail
// directory into a BinkleyTerm-style outbound. Only the co-ordinator runs a
// binkd server, on a free loopback port; the members poll it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reliability/network.h"
#include "support/posix_process.h"

namespace tarnwick::network {

inline constexpr char kDomain[] = "fidonet";

// Where binkd and crashmail are: on the PATH, or in /usr/sbin and
// /usr/local/sbin, where a user's PATH often does not look.
struct MailerPrograms {
  std::filesystem::path binkd;
  std::filesystem::path crashmail;
  // What is missing and how to install it; empty when both are there.
  std::string Missing() const;
};
MailerPrograms FindMailers();

// The mailer directories of a node beside the network's own: binkd's
// non-secure and temporary inbounds, the outbound crashmail writes and
// binkd sends from, and crashmail's working directories.
inline constexpr const char* kMailerDirectories[] = {
    "insecure", "tmpin", "outbound", "crashmail/tmp", "crashmail/create", "crashmail/packets"};

// scripts/mailer_configs.sh of the source tree.
std::filesystem::path MailerConfigScript();

class RealMailers : public reliability::Mailer {
 public:
  // REQUIRES: `network` outlives this object; its nodes exist.
  RealMailers(const reliability::Network& network, MailerPrograms programs);
  ~RealMailers() override { StopServer(); }

  // Creates the mailer directories, writes every node's binkd.conf (mode
  // 600, a random password per link) and crashmail.prefs with the script,
  // and starts the co-ordinator's binkd server; on new ports when it does
  // not come to listen. An error text, empty when it listens.
  std::string Start();
  // Stops the server and whatever it started; reaps it.
  void StopServer() { server_.Stop(); }

  std::filesystem::path BinkdConf(const std::string& node) const;
  std::filesystem::path CrashmailPrefs(const std::string& node) const;
  // The address binkd calls the co-ordinator by ("1:100/1@fidonet").
  static std::string Uplink();
  const MailerPrograms& programs() const { return programs_; }

  // crashmail SCAN at a node: its unsent netmails exported into its outbound.
  std::string Scan(const std::string& node) const;
  // A member calls the co-ordinator once: its outbound goes up, the
  // co-ordinator's outbound for it comes down. An error text unless binkd
  // ended well, its log shows one more completed session and the
  // co-ordinator's session process for it has exited.
  std::string Poll(const std::string& member) const;
  // Every node scans, then every member polls.
  std::string Deliver(const reliability::Network& network) override;

  // Files still waiting in a node's outbound: flow files and the packets and
  // attaches they name (binkd's busy, try and hold files aside).
  std::vector<std::string> Waiting(const std::string& node) const;

 private:
  std::string WriteConfigs() const;
  std::string StartServer();
  std::string AwaitServerSession(const std::string& member, std::size_t before) const;
  // The line the co-ordinator's binkd logs at the end of a member's session.
  static std::string ServerDone(const std::string& member);

  const reliability::Network& network_;
  MailerPrograms programs_;
  std::map<std::string, int> ports_;
  std::map<std::string, std::string> passwords_;  // member -> its link's password
  support::BackgroundProcess server_;
};

// The tails of every log and program output below the network's root and
// the names of its files: what a failed network test shows.
std::string DescribeNetwork(const std::filesystem::path& root);

}  // namespace tarnwick::network

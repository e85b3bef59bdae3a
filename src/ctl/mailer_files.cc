/*
 * Turns the configuration texts of binkd and crashmail into plain structs, and finds from them the
 * outbound that belongs to an address and whether a route pattern covers one. ReadBinkdOutbound
 * chooses the path, has the includes expanded and parses the result; ReadAtMailer takes what it
 * returns, picks the domain and reads that domain's outbound. Both parsers split lines with
 * ConfigWords and pass over lines they have no use for. A binkd configuration that cannot be read
 * is reported as text in `problem`, with an ok status, so a caller must look at that field too.
 */
#include "ctl/mailer_files.h"

#include <cctype>

#include "ctl/check_options.h"
#include "ctl/node_files.h"
#include "platform/number_text.h"
#include "platform/record_bytes.h"
#include "platform/text_lines.h"

namespace tarnwick::ctl {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return platform::UpperAz(a) == platform::UpperAz(b); }

// Plain digits, at most five of them.
std::optional<int> Number(std::string_view text) {
  // Five digits reach 99999 at most, so the cast to int loses nothing.
  const std::optional<std::int64_t> value = platform::DigitsValue(text, 5);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// An include nested deeper than this is a loop (binkd stops there too).
constexpr int kIncludeDepth = 8;

// binkd.conf with its "include" lines replaced by the files they name;
// none, with the reason in `problem`, when a file cannot be read.
platform::Result<std::optional<std::string>> BinkdText(platform::FileSystem& fs, const std::string& path, int depth,
                                                       std::string& problem) {
  // A missing file and a failed read both end as a reason in `problem` and an empty optional, not
  // as an error status.
  platform::Result<std::optional<std::string>> text = ReadIfPresent(fs, path);
  if (!text.ok() || !text->has_value()) {
    problem = "cannot read " + path + (text.ok() ? ": there is no such file" : ": " + text.status().ToString());
    return std::optional<std::string>();
  }
  std::string expanded;
  for (const std::string& line : platform::SplitTextLines(**text)) {
    const std::vector<std::string> words = ConfigWords(line, '#');
    // Only a line of exactly two words counts as an include; one with more words is copied like
    // any other line.
    if (words.size() == 2 && platform::UpperAz(words[0]) == "INCLUDE") {
      // The first file has depth 0, and a file at depth 8 is still read but may not include
      // another. A file that includes itself is therefore read nine times before the whole
      // expansion is given up.
      if (depth >= kIncludeDepth) {
        problem = path + ": include " + words[1] + " nested too deep";
        return std::optional<std::string>();
      }
      // The name goes to the file system as it is written, not joined to the directory of the
      // including file.
      TW_ASSIGN_OR_RETURN(std::optional<std::string> included, BinkdText(fs, words[1], depth + 1, problem));
      if (!included) return included;
      // Each level ends every line it copies with a line end, so the last line of an included file
      // cannot run into the line that follows the include.
      expanded += *included;
    } else {
      expanded += line;
      expanded += '\n';
    }
  }
  return std::optional<std::string>(std::move(expanded));
}

}  // namespace

// Point 0 is left out, so node 5 gives "1:100/5" and its point 3 gives "1:100/5.3". The domain is
// not part of the text, so parsing it again yields an address without one.
std::string MailerAddress::Text() const {
  // Built by appends: GCC 12 at -O3 reports a false -Wrestrict overlap for
  // `"literal" + std::string&&`.
  std::string text = std::to_string(zone);
  text += ':';
  text += std::to_string(net);
  text += '/';
  text += std::to_string(node);
  if (point != 0) {
    text += '.';
    text += std::to_string(point);
  }
  return text;
}

// Takes zone:net/node with an optional .point and @domain: "1:100/5.3@example" gives 1, 100, 5, 3
// and "example". Zone, net and node must all be there; there is no default for them.
std::optional<MailerAddress> ParseMailerAddress(std::string_view text) {
  MailerAddress address;
  // The domain is cut off first, so that a dot or colon inside it is not taken for a separator of
  // the numbers.
  if (std::size_t at = text.find('@'); at != std::string_view::npos) {
    address.domain = std::string(text.substr(at + 1));
    text = text.substr(0, at);
  }
  std::size_t colon = text.find(':');
  std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
    return std::nullopt;
  }
  std::size_t dot = text.find('.', slash);
  std::optional<int> zone = Number(text.substr(0, colon));
  std::optional<int> net = Number(text.substr(colon + 1, slash - colon - 1));
  std::optional<int> node =
      Number(text.substr(slash + 1, dot == std::string_view::npos ? std::string_view::npos : dot - slash - 1));
  // No dot means point 0, the node itself; a dot followed by something other than a number makes
  // the whole address unreadable.
  std::optional<int> point = dot == std::string_view::npos ? std::optional<int>(0) : Number(text.substr(dot + 1));
  if (!zone || !net || !node || !point) return std::nullopt;
  address.zone = *zone;
  address.net = *net;
  address.node = *node;
  address.point = *point;
  return address;
}

// Splits at white space. A word that starts with a quote runs to the next quote and may hold
// spaces, the comment character or nothing at all; there is no escape for a quote inside it. A
// quote further on in a word is an ordinary character.
std::vector<std::string> ConfigWords(std::string_view line, char comment) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // The comment character counts only where a word would start: with '#', the text a#b is one
    // word, while a #b ends after a.
    if (i >= line.size() || line[i] == comment) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') word += line[i++];
      // Steps over the closing quote. Without one the word has taken the rest of the line, and
      // there is nothing to step over.
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Address, domain and node lines add up in file order, while a later inbound line replaces an
// earlier one.
BinkdConfig ParseBinkdConfig(std::string_view text) {
  BinkdConfig config;
  // Counts the lines of the text passed in. For text from BinkdText these are the lines after
  // expansion, not those of one file.
  int number = 0;
  for (const std::string& line : platform::SplitTextLines(text)) {
    ++number;
    std::vector<std::string> words = ConfigWords(line, '#');
    if (words.empty()) continue;
    const std::string& keyword = words[0];
    if (EqualsIgnoringCase(keyword, "address")) {
      for (std::size_t i = 1; i < words.size(); ++i) {
        // One line may name several addresses; those that do not parse are left out, and the
        // others still count.
        if (auto address = ParseMailerAddress(words[i])) config.addresses.push_back(*address);
      }
    } else if (EqualsIgnoringCase(keyword, "domain") && words.size() > 3 &&
               !EqualsIgnoringCase(words[2], "alias-for")) {
      // The words are name, outbound and zone. An alias-for line has another domain's name where
      // the zone would be and names no outbound, so the condition keeps it out.
      std::optional<int> zone = Number(words[3]);
      if (zone) config.domains.push_back({words[1], words[2], *zone});
    } else if (EqualsIgnoringCase(keyword, "inbound") && words.size() > 1) {
      config.inbound = words[1];
    } else if (EqualsIgnoringCase(keyword, "inbound-nonsecure") && words.size() > 1) {
      config.inboundNonsecure = words[1];
    } else if (EqualsIgnoringCase(keyword, "node") && words.size() > 1) {
      std::optional<MailerAddress> address = ParseMailerAddress(words[1]);
      if (!address) {
        // The whole line is kept, so that a node lost to a bad address can still be shown.
        config.unreadable.push_back(line);
        continue;
      }
      BinkdNode node{*address, "", "", number};
      // The node's switches stand between the address and its hosts.
      std::size_t i = 2;
      // A lone "-" is not a switch and ends the loop. For node 1:100/5 -nr -pipe "cmd x" host pw,
      // the index goes from 2 to 3, then over the command to 5, where the host stands.
      while (i < words.size() && words[i].size() > 1 && words[i][0] == '-') {
        const std::string flag = platform::UpperAz(words[i]);
        if (flag == "-PIPE") ++i;  // its command
        ++i;
      }
      // A -pipe without its command leaves the index one past the word count, hence the "less
      // than" tests here and below. Host and password stay empty when their words are absent.
      if (i < words.size()) node.host = words[i++];
      if (i < words.size()) node.password = words[i++];
      config.nodes.push_back(std::move(node));
    }
  }
  return config;
}

// The first domain with the address's name wins. An address without a domain, or with one not
// configured, falls back to the first domain line; null comes back only when there are no domains.
// The pointer leads into `config` and is good only while that lives with its domains unchanged.
const BinkdDomain* OutboundDomainOf(const BinkdConfig& config, const MailerAddress& address) {
  for (const BinkdDomain& domain : config.domains) {
    if (!address.domain.empty() && EqualsIgnoringCase(domain.name, address.domain)) return &domain;
  }
  return config.domains.empty() ? nullptr : &config.domains.front();
}

CrashmailConfig ParseCrashmailConfig(std::string_view text) {
  CrashmailConfig config;
  int number = 0;
  for (const std::string& line : platform::SplitTextLines(text)) {
    ++number;
    std::vector<std::string> words = ConfigWords(line, ';');
    if (words.empty()) continue;
    const std::string& keyword = words[0];
    if (EqualsIgnoringCase(keyword, "NETMAIL") && words.size() >= 5) {
      config.netmailAreas.push_back(CrashmailArea{words[1], words[2], words[3], words[4], number});
    } else if (EqualsIgnoringCase(keyword, "NETMAIL")) {
      // A NETMAIL line with too few words is still recorded, with empty fields and its line
      // number, instead of vanishing.
      config.netmailAreas.push_back(CrashmailArea{words.size() > 1 ? words[1] : "", "", "", "", number});
    } else if (EqualsIgnoringCase(keyword, "PACKETDIR") && words.size() > 1) {
      config.packetDir = words[1];
    } else if (EqualsIgnoringCase(keyword, "OUTBOUND") && words.size() > 1) {
      config.outbound = words[1];
    } else if (EqualsIgnoringCase(keyword, "INBOUND") && words.size() > 1) {
      config.inbound = words[1];
    } else if (EqualsIgnoringCase(keyword, "ROUTE") && words.size() > 2) {
      // Routes keep the order of the file; a ROUTE line with fewer than two words behind the
      // keyword is passed over.
      config.routes.push_back(CrashmailRoute{words[1], words[2], number});
    }
  }
  return config;
}

// Compares numbers only; the address's domain plays no part. A pattern that is not understood
// covers nothing.
bool RoutePatternCovers(std::string_view pattern, const MailerAddress& address) {
  if (pattern == "*") return true;
  std::size_t colon = pattern.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view zone = pattern.substr(0, colon);
  std::string_view rest = pattern.substr(colon + 1);
  std::string_view net, node, point;
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    // Without a slash only the form "1:*" is taken, for a whole zone; "1:100" covers nothing.
    if (rest != "*") return false;
    net = node = point = "*";
  } else {
    net = rest.substr(0, slash);
    std::string_view last = rest.substr(slash + 1);
    std::size_t dot = last.find('.');
    node = last.substr(0, dot);
    point = dot == std::string_view::npos ? (node == "*" ? "*" : "0") : last.substr(dot + 1);
  }
  auto matches = [](std::string_view piece, int value) {
    if (piece == "*") return true;
    // A star counts only as a whole piece: "10*" is no number and matches nothing.
    std::optional<int> number = Number(piece);
    return number && *number == value;
  };
  return matches(zone, address.zone) && matches(net, address.net) && matches(node, address.node) &&
         matches(point, address.point);
}

platform::Result<BinkdOutbound> ReadBinkdOutbound(platform::FileSystem& fs, const std::optional<std::string>& given) {
  BinkdOutbound outbound;
  std::optional<std::string> path = given;
  if (path && *path == kNoBinkdConfig) return outbound;
  if (!path) {
    platform::Result<bool> debian = fs.Exists(kDebianBinkdConfig);
    // A failed look for the default file is treated as its absence. Only a path that was given is
    // read without first asking whether it exists.
    if (!debian.ok() || !*debian) return outbound;
    path = kDebianBinkdConfig;
  }
  outbound.config = *path;
  TW_ASSIGN_OR_RETURN(std::optional<std::string> text, BinkdText(fs, *path, 0, outbound.problem));
  // BinkdText has already put the reason in `problem`.
  if (!text) return outbound;
  outbound.binkd = ParseBinkdConfig(*text);
  // Without a domain line binkd has no outbound for any address.
  if (outbound.binkd.domains.empty()) outbound.problem = *path + " has no domain line: it names no outbound";
  return outbound;
}

// An empty optional means there was no outbound to look in: the configuration is not known, the
// address does not parse, or no domain is configured. An error status comes only from reading the
// outbound itself.
platform::Result<std::optional<transport::MailerOutbound>> ReadAtMailer(platform::FileSystem& fs,
                                                                        const BinkdOutbound& outbound,
                                                                        std::string_view address) {
  if (!outbound.known()) return std::optional<transport::MailerOutbound>();
  const std::optional<MailerAddress> parsed = ParseMailerAddress(address);
  if (!parsed) return std::optional<transport::MailerOutbound>();
  const BinkdDomain* domain = OutboundDomainOf(outbound.binkd, *parsed);
  if (domain == nullptr) return std::optional<transport::MailerOutbound>();
  // The domain's zone and the address's zone are both handed over, since they can differ, for
  // instance when the address fell back to the first domain.
  TW_ASSIGN_OR_RETURN(transport::MailerOutbound read,
                      transport::ReadMailerOutbound(fs, {domain->outbound, domain->zone},
                                                    {parsed->zone, parsed->net, parsed->node, parsed->point}));
  return std::optional<transport::MailerOutbound>(std::move(read));
}

}  // namespace tarnwick::ctl

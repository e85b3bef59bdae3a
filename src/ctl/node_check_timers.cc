// check's look at the packaged timers: every enabled instance of
// tarnwick-member@.timer and tarnwick-coordinator@.timer names a module
// directory (its instance, escaped as systemd-escape --path does). One that
// names no directory, or one without TARNWICK.CFG, runs nothing: systemd
// skips each step "because of an unmet condition check" and nothing else
// says so. For this directory's own instance, how to force a step by hand
// past the start limit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/node_check_parts.h"
#include "platform/record_bytes.h"

namespace tarnwick::ctl {
namespace {

// Each prefix ends in '@', so what stands between it and the suffix is the instance. Neither
// prefix begins the other, so a unit name matches at most one.
constexpr std::string_view kTimerPrefixes[] = {"tarnwick-member@", "tarnwick-coordinator@"};
constexpr std::string_view kTimerSuffix = ".timer";

// Gives -1 for a character that is no hex digit; UnescapedUnitPath tests for that before it
// combines two digits. Capitals are read too, though EscapedUnitPath writes small letters.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return platform::UpperAz(std::string(a)) == platform::UpperAz(std::string(b));
}

}  // namespace

// Strips the outer slashes, then writes '/' as '-' and other special bytes as \x and two hex
// digits: "/srv/tw-1/" becomes "srv-tw\x2d1". The root and an empty path both end up empty and
// give "-".
std::string EscapedUnitPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return "-";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool slash = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      // A run of slashes gives one dash: "a//b" becomes "a-b".
      if (!slash) out += '-';
      slash = true;
      continue;
    }
    slash = false;
    // A '.' is escaped only as the very first character of the stripped path; one that begins a
    // later component stays plain. A real '-' is not plain, since it would read back as a slash.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                       c == '_' || (c == '.' && i != 0);
    if (plain) {
      out += c;
    } else {
      // Unsigned, because a char of 0x80 or more may be negative and would then index outside
      // kHex.
      const auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// Reverses EscapedUnitPath and puts back the leading slash: "srv-tw\x2d1" gives "/srv/tw-1", the
// digits 2 and d making 2 * 16 + 13 = 45, which is '-'. A backslash that starts no complete escape
// is kept as it stands.
std::string UnescapedUnitPath(std::string_view instance) {
  if (instance == "-") return "/";
  std::string out = "/";
  for (std::size_t i = 0; i < instance.size(); ++i) {
    if (instance[i] == '-') {
      out += '/';
    } else if (instance[i] == '\\' && i + 3 < instance.size() && instance[i + 1] == 'x' &&
               HexValue(instance[i + 2]) >= 0 && HexValue(instance[i + 3]) >= 0) {
      out += static_cast<char>(HexValue(instance[i + 2]) * 16 + HexValue(instance[i + 3]));
      // With the loop's own ++i this passes the four characters of the escape.
      i += 3;
    } else {
      out += instance[i];
    }
  }
  return out;
}

// What is wrong with a timer is added to state and the loop goes on to the next; an error is
// returned only when a look at the host itself fails.
platform::Status CheckTimers(CheckState& state) {
  TW_ASSIGN_OR_RETURN(std::optional<std::string> current, HostDirectory(state.fs, "."));
  // Left empty when the current directory does not resolve. It then matches no timer, since the
  // loop passes over names with an empty instance.
  const std::string own = current ? EscapedUnitPath(*current) : std::string();
  bool ownEnabled = false;
  for (const std::string& name : state.host.NamesIn(kEnabledTimersDirectory)) {
    std::string_view unit = name;
    std::string_view prefix;
    for (std::string_view p : kTimerPrefixes) {
      if (unit.substr(0, p.size()) == p) prefix = p;
    }
    // The size test drops the bare template: "tarnwick-member@.timer" is exactly 16 + 6
    // characters. It also keeps the substr calls below within the name.
    if (prefix.empty() || unit.size() <= prefix.size() + kTimerSuffix.size() ||
        unit.substr(unit.size() - kTimerSuffix.size()) != kTimerSuffix) {
      continue;
    }
    const std::string_view instance = unit.substr(prefix.size(), unit.size() - prefix.size() - kTimerSuffix.size());
    const std::string directory = UnescapedUnitPath(instance);
    // Compared in escaped form and before the directory is looked at, so the note at the end is
    // given even when this timer has a problem.
    if (instance == own) ownEnabled = true;
    TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> there, state.host.OwnershipOf(directory));
    // Built from the prefix that matched, so the replacement timer keeps the member or
    // co-ordinator role of the one disabled.
    const std::string mend = "systemctl disable --now " + name +
                             ", then enable the timer of the module directory by the name "
                             "systemd-escape --path gives it (systemctl enable --now " +
                             std::string(prefix) + "$(systemd-escape --path DIR).timer)";
    if (!there || !there->directory) {
      state.Problem("timer-directory-missing",
                    "the enabled timer " + name + " names the module directory " + directory + ", which does not exist",
                    "systemd skips each of its steps \"because of an unmet condition check\" and nothing else says so",
                    mend);
      // Without this a missing directory would be reported as unconfigured as well.
      continue;
    }
    bool configured = false;
    for (const std::string& file : state.host.NamesIn(directory)) {
      configured = configured || EqualsIgnoringCase(file, config::kConfigFileName);
    }
    if (!configured) {
      state.Problem("timer-directory-unconfigured",
                    "the enabled timer " + name + " names " + directory + ", which holds no TARNWICK.CFG",
                    "systemd skips each of its steps \"because of an unmet condition check\" and nothing else says so",
                    "run tarnwick -SETUP in " + directory + ", or " + mend);
    }
  }
  if (ownEnabled) {
    // Both timer prefixes lead to this one service name, so the note is added once even if both
    // timers are enabled here.
    const std::string service = "tarnwick-exchange@" + own + ".service";
    state.report
        .Add("note", "to force a step by hand: systemctl start " + service +
                         "; more starts than the unit's StartLimitBurst= within its StartLimitIntervalSec= (the "
                         "package's: 20 a minute) and systemd refuses (\"start of the service was attempted too "
                         "often\"): systemctl reset-failed " + service +
                         " lets it start again")
        .Add("service", service);
  }
  return platform::Status::Ok();
}

}  // namespace tarnwick::ctl

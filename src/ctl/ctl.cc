#include "ctl/ctl.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "build_info.h"

#include "ctl/add_entry.h"
#include "ctl/network_command.h"
#include "ctl/node_check.h"
#include "ctl/node_status.h"
#include "ctl/prune.h"
#include "ctl/report.h"
#include "ctl/set_category.h"
#include "ctl/show_file.h"

namespace tarnwick::ctl {
namespace {

struct Parsed {
  bool json = false;
  std::vector<std::string> words;                            // the rest, in order
  std::vector<std::pair<std::string, std::string>> options;  // --name value
};

// Options that take a value; the others are switches.
bool TakesValue(const std::string& option) {
  return option == "--binkd" || option == "--crashmail" || option == "--key" || option == "--field" || option == "--as" ||
         option == "--user" || IsNetworkValueOption(option);
}

std::optional<Parsed> Parse(const std::vector<std::string>& args, std::string& error) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json") {
      parsed.json = true;
    } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      std::string name = arg;
      std::string value;
      bool hasValue = false;
      if (std::size_t equals = arg.find('='); equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        hasValue = true;
      }
      if (TakesValue(name) && !hasValue) {
        if (i + 1 >= args.size()) {
          error = name + " needs a value";
          return std::nullopt;
        }
        value = args[++i];
      }
      parsed.options.emplace_back(name, value);
    } else {
      parsed.words.push_back(arg);
    }
  }
  return parsed;
}

// A line for the terminal from text that may hold any byte (a path read
// from a damaged file, a word typed): control bytes and bytes that are no
// part of a UTF-8 character are shown as \xNN, never sent raw.
std::string TerminalText(const std::string& text) {
  std::string shown;
  char escaped[8];
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
    bool whole = length > 0 && i + length <= text.size() && !(length == 2 && byte < 0xC2);
    for (std::size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (byte < 0x20 || byte == 0x7F || !whole) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
      shown += escaped;
      ++i;
      continue;
    }
    shown.append(text, i, length);
    i += length;
  }
  return shown;
}

int Usage(std::ostream& errors, const std::string& why) {
  if (!why.empty()) errors << "tarnwickctl: " << TerminalText(why) << "\n";
  errors << CtlUsage();
  return kExitUsage;
}

int Emit(const platform::Result<Report>& result, bool json, std::ostream& out, std::ostream& errors) {
  if (!result.ok()) {
    errors << "tarnwickctl: " << TerminalText(result.status().ToString()) << "\n";
    return kExitProblem;
  }
  if (json) {
    WriteJson(*result, out);
  } else {
    WriteText(*result, out);
  }
  return result->ok ? kExitWell : kExitProblem;
}

}  // namespace

std::string CtlUsage() {
  return "usage: tarnwickctl [--json] COMMAND ...   (run it in the module directory)\n"
         "       tarnwickctl --help | -h | --version\n"
         "  check [--binkd FILE] [--crashmail FILE] [--user NAME]\n"
         "                                            check the configuration, the mailers' set-up and the\n"
         "                                            permissions of the user the runs run as\n"
         "       --binkd: /etc/binkd/binkd.cfg when it is there; --user: the module directory's owner\n"
         "  status                                    what waits where, the counter, the last runs\n"
         "  show [--as KIND] FILE                     decode a record file, one record a line\n"
         "       KIND: entries categories nodes config netmail counter\n"
         "These write (the rest only read):\n"
         "  add-entry --key TEXT [--field NAME=VALUE]... [--duplicate]\n"
         "                                            append one entry to VELDRIS.DAT and VELDRIS.IBT\n"
         "       NAME: textA textB byteC textD wordE wordF textG1 .. textG5\n"
         "  set-category N NAME                       write category N (1..40) of VELDRIS.GRP\n"
         "  prune [--days N] [--dry-run]              remove sent packets and sent netmails of ours\n"
         "                                            older than N days (7)\n"
         "  network [--days N] [--silent DAYS] [--metrics FILE] [--html FILE]\n"
         "                                            each node's last packets in and out, what waits\n"
         "exit status: 0 all well, 1 a problem found (or a file step failed), 2 usage\n";
}

std::string CtlVersion() {
  std::string text = std::string("tarnwickctl ") + kVersion;
  if (kBuildCommit[0] != '\0') text += std::string(" (git ") + kBuildCommit + ")";
  return text + "\n";
}

int RunCtl(const std::vector<std::string>& args, platform::FileSystem& fs, platform::HostLookup& host,
           std::ostream& out, std::ostream& errors) {
  // Asked for help or the version: on standard output, all well.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << CtlUsage();
      return kExitWell;
    }
    if (arg == "--version") {
      out << CtlVersion();
      return kExitWell;
    }
  }
  std::string error;
  std::optional<Parsed> parsed = Parse(args, error);
  if (!parsed) return Usage(errors, error);
  if (parsed->words.empty()) return Usage(errors, "");
  const std::string command = parsed->words[0];
  const std::vector<std::string> rest(parsed->words.begin() + 1, parsed->words.end());

  auto allowOnly = [&](std::initializer_list<const char*> allowed) -> bool {
    for (const auto& [name, value] : parsed->options) {
      bool known = false;
      for (const char* a : allowed) known = known || name == a;
      if (!known) {
        error = command + " takes no " + name;
        return false;
      }
    }
    return true;
  };

  if (command == "check") {
    if (!allowOnly({"--binkd", "--crashmail", "--user"})) return Usage(errors, error);
    if (!rest.empty()) return Usage(errors, "check takes no file name: " + rest[0]);
    CheckOptions options;
    for (const auto& [name, value] : parsed->options) {
      (name == "--binkd" ? options.binkdConfig : name == "--user" ? options.user : options.crashmailConfig) = value;
    }
    return Emit(CheckNode(fs, host, options), parsed->json, out, errors);
  }
  if (command == "status") {
    if (!allowOnly({})) return Usage(errors, error);
    if (!rest.empty()) return Usage(errors, "status takes no argument: " + rest[0]);
    return Emit(NodeStatus(fs), parsed->json, out, errors);
  }
  if (command == "show") {
    if (!allowOnly({"--as"})) return Usage(errors, error);
    if (rest.size() != 1) return Usage(errors, "show takes one file");
    std::optional<FileKind> kind = KindOfName(rest[0]);
    for (const auto& [name, value] : parsed->options) {
      kind = KindOfWord(value);
      if (!kind) return Usage(errors, "no kind " + value);
    }
    if (!kind) return Usage(errors, "cannot tell what " + rest[0] + " holds from its name: give --as KIND");
    // Shown as it is read, one record a line.
    ReportWriter writer(out, parsed->json, "show");
    Report report{"show", true, {}, [&writer](const Item& item) { writer.Write(item); }};
    platform::Status shown = ShowFile(fs, rest[0], *kind, report);
    report.Flush();
    writer.End(report.ok && shown.ok());
    if (!shown.ok()) {
      errors << "tarnwickctl: " << TerminalText(shown.ToString()) << "\n";
      return kExitProblem;
    }
    return report.ok ? kExitWell : kExitProblem;
  }
  if (command == "add-entry") {
    if (!allowOnly({"--key", "--field", "--duplicate"})) return Usage(errors, error);
    if (!rest.empty()) return Usage(errors, "add-entry takes no argument: " + rest[0]);
    NewEntry entry;
    bool hasKey = false;
    for (const auto& [name, value] : parsed->options) {
      if (name == "--key") {
        entry.key = value;
        hasKey = true;
      } else if (name == "--duplicate") {
        entry.allowDuplicate = true;
      } else {
        std::size_t equals = value.find('=');
        if (equals == std::string::npos) return Usage(errors, "--field wants NAME=VALUE, not " + value);
        entry.fields.emplace_back(value.substr(0, equals), value.substr(equals + 1));
      }
    }
    if (!hasKey) return Usage(errors, "add-entry needs --key TEXT");
    return Emit(AddEntry(fs, entry), parsed->json, out, errors);
  }
  if (command == "set-category") {
    if (!allowOnly({})) return Usage(errors, error);
    if (rest.size() != 2) return Usage(errors, "set-category takes a number and a name");
    int number = 0;
    auto [end, failed] = std::from_chars(rest[0].data(), rest[0].data() + rest[0].size(), number);
    if (failed != std::errc() || end != rest[0].data() + rest[0].size()) {
      return Usage(errors, "set-category wants a number 1..40, not " + rest[0]);
    }
    return Emit(SetCategory(fs, number, rest[1]), parsed->json, out, errors);
  }
  if (command == "prune") {
    if (!allowOnly({"--days", "--dry-run"})) return Usage(errors, error);
    if (!rest.empty()) return Usage(errors, "prune takes no argument: " + rest[0]);
    PruneOptions options;
    for (const auto& [name, value] : parsed->options) {
      if (name == "--dry-run") {
        options.dryRun = true;
        continue;
      }
      auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), options.days);
      if (failed != std::errc() || end != value.data() + value.size() || options.days < 0 || options.days > 36500) {
        return Usage(errors, "--days wants a number of days 0..36500, not " + value);
      }
    }
    return Emit(Prune(fs, options), parsed->json, out, errors);
  }
  if (command == "network") {
    if (!allowOnly({"--days", "--silent", "--metrics", "--html"})) return Usage(errors, error);
    if (!rest.empty()) return Usage(errors, "network takes no argument: " + rest[0]);
    return RunNetworkCommand(fs, parsed->options, parsed->json, out, errors);
  }
  return Usage(errors, "no command " + command);
}

}  // namespace tarnwick::ctl

#include "ctl/ctl.h"

#include <optional>

#include "ctl/add_entry.h"
#include "ctl/network_command.h"
#include "ctl/node_check.h"
#include "ctl/node_status.h"
#include "ctl/report.h"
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
         IsNetworkValueOption(option);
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

int Usage(std::ostream& errors, const std::string& why) {
  if (!why.empty()) errors << "tarnwickctl: " << why << "\n";
  errors << CtlUsage();
  return kExitUsage;
}

int Emit(const platform::Result<Report>& result, bool json, std::ostream& out, std::ostream& errors) {
  if (!result.ok()) {
    errors << "tarnwickctl: " << result.status().ToString() << "\n";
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
         "  check [--binkd FILE] [--crashmail FILE]   check the configuration and the mailers' set-up\n"
         "  status                                    what waits where, the counter, the last runs\n"
         "  show [--as KIND] FILE                     decode a record file, one record a line\n"
         "       KIND: entries categories nodes config netmail counter\n"
         "  add-entry --key TEXT [--field NAME=VALUE]... [--duplicate]\n"
         "                                            append one entry to VELDRIS.DAT and VELDRIS.IBT\n"
         "       NAME: textA textB byteC textD wordE wordF textG1 .. textG5\n"
         "  network [--days N] [--silent DAYS] [--metrics FILE] [--html FILE]\n"
         "                                            each node's last packets in and out, what waits\n"
         "exit status: 0 all well, 1 a problem found (or a file step failed), 2 usage\n";
}

int RunCtl(const std::vector<std::string>& args, platform::FileSystem& fs, std::ostream& out, std::ostream& errors) {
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
    if (!allowOnly({"--binkd", "--crashmail"})) return Usage(errors, error);
    if (!rest.empty()) return Usage(errors, "check takes no file name: " + rest[0]);
    CheckOptions options;
    for (const auto& [name, value] : parsed->options) {
      (name == "--binkd" ? options.binkdConfig : options.crashmailConfig) = value;
    }
    return Emit(CheckNode(fs, options), parsed->json, out, errors);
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
      errors << "tarnwickctl: " << shown.ToString() << "\n";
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
  if (command == "network") {
    if (!allowOnly({"--days", "--silent", "--metrics", "--html"})) return Usage(errors, error);
    if (!rest.empty()) return Usage(errors, "network takes no argument: " + rest[0]);
    return RunNetworkCommand(fs, parsed->options, parsed->json, out, errors);
  }
  return Usage(errors, "no command " + command);
}

}  // namespace tarnwick::ctl

/*
 * Turns a command line into the run of one subcommand and an exit status. RunCtl answers help and
 * version requests first; then Parse splits the arguments into words and options, and the table in
 * Commands() settles which subcommand runs and which options it may be given. The same table
 * supplies the usage text and tells Parse which options take a value, so a new option starts with
 * its row there. The run functions check their own words and values, hand the work on, and end in
 * Usage for wrong use or in a printed report whose outcome becomes the exit status.
 */
#include "ctl/ctl.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "build_info.h"

#include "ctl/add_entry.h"
#include "ctl/network_command.h"
#include "ctl/node_check.h"
#include "ctl/node_status.h"
#include "ctl/prune.h"
#include "ctl/report.h"
#include "ctl/set_category.h"
#include "ctl/show_file.h"
#include "platform/cp437.h"

namespace tarnwick::ctl {
namespace {

// Options stay in the order typed, repeats included, because the subcommands differ on repeats:
// add-entry refuses a second --key, while check lets the last --binkd stand.
struct Parsed {
  bool json = false;
  std::vector<std::string> words;                            // the rest, in order
  std::vector<std::pair<std::string, std::string>> options;  // --name value
};

// A line for the terminal from text that may hold any byte (a path read
// from a damaged file, a word typed): control bytes and bytes that are no
// part of a UTF-8 character are shown as \xNN, never sent raw.
std::string TerminalText(const std::string& text) {
  std::string shown;
  char escaped[8];
  for (std::size_t i = 0; i < text.size();) {
    // Taken as unsigned so that bytes from 0x80 up compare and print as 128 to 255; where char is
    // signed they would be negative, and would pass for control bytes in the test below.
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = platform::Utf8SequenceLength(byte);
    // A length of 0 means the byte cannot begin a character. The second test catches a character
    // cut off by the end of the text, and it must come before the loop that reads the following
    // bytes.
    bool whole = length > 0 && i + length <= text.size();
    // Bytes after the first must have the form 10xxxxxx; the loop stops at the first that does
    // not.
    for (std::size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // One byte is escaped and reading resumes at the next, so a broken character costs no readable
    // text: C3 followed by "A" comes out as \xC3A.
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

// Gives the exit status so that callers can return it directly. With an empty reason the usage
// stands alone, as when no command was typed.
int Usage(std::ostream& errors, const std::string& why) {
  if (!why.empty()) errors << "tarnwickctl: " << TerminalText(why) << "\n";
  errors << CtlUsage();
  return kExitUsage;
}

// Two kinds of failure end in the same exit status. A failed result has no report, so its status
// goes to the error stream and nothing to `out`, even with --json; a report that is not ok is
// still printed in full.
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

// What a subcommand is given: the words after its own, its options (each
// one its row names), --json, the node's files and the host's users.
struct Invocation {
  // The references point at RunCtl's own variables and arguments, so an Invocation must not be
  // kept beyond the call it was made for.
  const std::vector<std::string>& rest;
  const std::vector<std::pair<std::string, std::string>>& options;
  bool json;
  platform::FileSystem& fs;
  platform::HostLookup& host;
  std::ostream& out;
  std::ostream& errors;
};

int RunCheck(const Invocation& call) {
  if (!call.rest.empty()) return Usage(call.errors, "check takes no file name: " + call.rest[0]);
  CheckOptions options;
  // RunCtl has already refused options outside check's row, so what is neither --binkd nor --user
  // can only be --crashmail. A new option in the row needs its own branch here, or its value would
  // be taken for the crashmail file.
  for (const auto& [name, value] : call.options) {
    (name == "--binkd" ? options.binkdConfig : name == "--user" ? options.user : options.crashmailConfig) = value;
  }
  return Emit(CheckNode(call.fs, call.host, options), call.json, call.out, call.errors);
}

int RunStatus(const Invocation& call) {
  if (!call.rest.empty()) return Usage(call.errors, "status takes no argument: " + call.rest[0]);
  std::optional<std::string> binkdConfig;
  for (const auto& option : call.options) binkdConfig = option.second;  // --binkd, the one option of its row
  return Emit(NodeStatus(call.fs, binkdConfig), call.json, call.out, call.errors);
}

int RunShow(const Invocation& call) {
  if (call.rest.size() != 1) return Usage(call.errors, "show takes one file");
  const std::string& path = call.rest[0];
  // The kind guessed from the name is a fallback: --as replaces it, and a word that names no kind
  // is refused even when the file name would have told.
  std::optional<FileKind> kind = KindOfName(path);
  for (const auto& [name, value] : call.options) {
    kind = KindOfWord(value);
    if (!kind) return Usage(call.errors, "no kind " + value);
  }
  if (!kind) return Usage(call.errors, "cannot tell what " + path + " holds from its name: give --as KIND");
  // Shown as it is read, one record a line.
  ReportWriter writer(call.out, call.json, "show");
  Report report{"show", true, {}, [&writer](const Item& item) { writer.Write(item); }};
  platform::Status shown = ShowFile(call.fs, path, *kind, report);
  // Flushed before End, so that items the report still holds come out ahead of the closing.
  report.Flush();
  // The closing tells of both outcomes, since reading can fail after some records have been shown.
  // Those stay on `out`, and the reason follows on the error stream.
  writer.End(report.ok && shown.ok());
  if (!shown.ok()) {
    call.errors << "tarnwickctl: " << TerminalText(shown.ToString()) << "\n";
    return kExitProblem;
  }
  return report.ok ? kExitWell : kExitProblem;
}

int RunAddEntry(const Invocation& call) {
  if (!call.rest.empty()) return Usage(call.errors, "add-entry takes no argument: " + call.rest[0]);
  NewEntry entry;
  // Kept apart from the key's text, so that an empty --key counts as given: it goes on to
  // AddEntry, which refuses it with exit status 1, whereas a missing --key is wrong use and gives
  // 2.
  bool hasKey = false;
  for (const auto& [name, value] : call.options) {
    if (name == "--key") {
      // One entry, one key: a second would be kept over the first unseen.
      if (hasKey) return Usage(call.errors, "add-entry takes one --key, not " + entry.key + " and " + value);
      entry.key = value;
      hasKey = true;
    } else if (name == "--duplicate") {
      entry.allowDuplicate = true;
    } else {
      // Split at the first equals sign, so a value may contain more of them: textA=a=b sets textA
      // to "a=b".
      std::size_t equals = value.find('=');
      if (equals == std::string::npos) return Usage(call.errors, "--field wants NAME=VALUE, not " + value);
      const std::string field = value.substr(0, equals);
      // A repeated name is refused here instead of letting one value silently win. Whether the
      // name is a known field is left to AddEntry.
      for (const auto& [given, unused] : entry.fields) {
        if (given == field) return Usage(call.errors, "--field " + field + " given twice");
      }
      entry.fields.emplace_back(field, value.substr(equals + 1));
    }
  }
  if (!hasKey) return Usage(call.errors, "add-entry needs --key TEXT");
  return Emit(AddEntry(call.fs, entry), call.json, call.out, call.errors);
}

// The whole of `text` as a number, or nothing.
std::optional<int> WholeNumber(const std::string& text) {
  int number = 0;
  // Leading blanks, a plus sign, an empty text and a number too large for int all fail. "7x"
  // parses as 7 but stops before the end, which the next line catches. "-1" is a number here, so
  // the range is for the caller to check.
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failed != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

int RunSetCategory(const Invocation& call) {
  if (call.rest.size() != 2) return Usage(call.errors, "set-category takes a number and a name");
  const std::optional<int> number = WholeNumber(call.rest[0]);
  if (!number) return Usage(call.errors, "set-category wants a number 1..40, not " + call.rest[0]);
  // The range is left to SetCategory, so "one" is wrong use with exit status 2, while 41 is a
  // refusal with exit status 1.
  return Emit(SetCategory(call.fs, *number, call.rest[1]), call.json, call.out, call.errors);
}

int RunPrune(const Invocation& call) {
  if (!call.rest.empty()) return Usage(call.errors, "prune takes no argument: " + call.rest[0]);
  PruneOptions options;
  for (const auto& [name, value] : call.options) {
    if (name == "--dry-run") {
      options.dryRun = true;
      continue;
    }
    const std::optional<int> days = WholeNumber(value);
    // 0 is allowed. The limits are tested on the parsed number, so a negative one is refused here
    // and does not reach Prune.
    if (!days || *days < 0 || *days > 36500) {
      return Usage(call.errors, "--days wants a number of days 0..36500, not " + value);
    }
    options.days = *days;
  }
  return Emit(Prune(call.fs, options), call.json, call.out, call.errors);
}

int RunNetwork(const Invocation& call) {
  if (!call.rest.empty()) return Usage(call.errors, "network takes no argument: " + call.rest[0]);
  NetworkRequest request;
  // Fills the request, or gives the line that says what is wrong with the options.
  if (std::optional<std::string> wrong = ParseNetworkOptions(call.options, request)) return Usage(call.errors, *wrong);
  platform::Result<NetworkOutput> made = MakeNetwork(call.fs, request, !call.json);
  if (!made.ok()) return Emit(made.status(), call.json, call.out, call.errors);
  // The report's status is held back until the files are written. A report with a problem
  // therefore does not stop the writing, and a failed write gives exit status 1 even when the
  // report was fine.
  const int shown = Emit(made->report, call.json, call.out, call.errors);
  // The report first, then the files it was asked to write.
  const platform::Status written = WriteNetworkFiles(call.fs, *made);
  if (!written.ok()) {
    call.errors << "tarnwickctl: " << TerminalText(written.ToString()) << "\n";
    return kExitProblem;
  }
  return shown;
}

struct Option {
  std::string_view name;
  bool takesValue;  // --name VALUE or --name=VALUE; else a switch
};
constexpr bool kValue = true;
constexpr bool kSwitch = false;

// kWrites: the subcommand writes files (the node's, or those it is given).
enum class Effect { kReads, kWrites };

// One subcommand: its word, the options it takes, what it runs (giving the
// exit status) and its lines of the usage text.
struct Command {
  std::string_view word;
  std::vector<Option> options;
  Effect effect;
  int (*run)(const Invocation&);
  std::string_view usage;

  // Gives a pointer into this row, or null when the subcommand does not take the option. The rows
  // live in a static table, so the pointer stays good.
  const Option* FindOption(std::string_view name) const {
    for (const Option& option : options) {
      if (option.name == name) return &option;
    }
    return nullptr;
  }
};

// The subcommands, each in the usage text where its row stands among the
// readers or, under their heading, the writers.
const std::vector<Command>& Commands() {
  // Built on the first call and kept, which lets FindCommand give out pointers to rows. An option
  // name that stands in several rows must be of the same sort, value or switch, in all of them,
  // because TakesValue goes by the first row that has it.
  static const std::vector<Command> commands = {
      {"check",
       {{"--binkd", kValue}, {"--crashmail", kValue}, {"--user", kValue}},
       Effect::kReads,
       RunCheck,
       "  check [--binkd FILE] [--crashmail FILE] [--user NAME]\n"
       "                                            check the configuration, the mailers' set-up and the\n"
       "                                            permissions of the user the runs run as\n"
       "       --binkd: /etc/binkd/binkd.cfg when it is there; --user: the module directory's owner\n"},
      {"status",
       {{"--binkd", kValue}},
       Effect::kReads,
       RunStatus,
       "  status [--binkd FILE]                     what waits where (at the mailer too), the counter,\n"
       "                                            the last runs\n"},
      {"show",
       {{"--as", kValue}},
       Effect::kReads,
       RunShow,
       "  show [--as KIND] FILE                     decode a record file, one record a line\n"
       "       KIND: entries categories nodes config netmail counter\n"},
      {"add-entry",
       {{"--key", kValue}, {"--field", kValue}, {"--duplicate", kSwitch}},
       Effect::kWrites,
       RunAddEntry,
       "  add-entry --key TEXT [--field NAME=VALUE]... [--duplicate]\n"
       "                                            append one entry to VELDRIS.DAT and VELDRIS.IBT\n"
       "       NAME: textA textB byteC textD wordE wordF textG1 .. textG5\n"},
      {"set-category",
       {},
       Effect::kWrites,
       RunSetCategory,
       "  set-category N NAME                       write category N (1..40) of VELDRIS.GRP\n"},
      {"prune",
       {{"--days", kValue}, {"--dry-run", kSwitch}},
       Effect::kWrites,
       RunPrune,
       "  prune [--days N] [--dry-run]              remove sent packets and sent netmails of ours\n"
       "                                            older than N days (7)\n"},
      // It writes only the files of --metrics and --html.
      {"network",
       {{"--days", kValue}, {"--silent", kValue}, {"--metrics", kValue}, {"--html", kValue}, {"--binkd", kValue}},
       Effect::kWrites,
       RunNetwork,
       "  network [--days N] [--silent DAYS] [--metrics FILE] [--html FILE] [--binkd FILE]\n"
       "                                            each node's last packets in and out, what waits\n"
       "                                            (at the mailer too: the outbound binkd.conf names)\n"},
  };
  return commands;
}

const Command* FindCommand(std::string_view word) {
  for (const Command& command : Commands()) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

// Options that take a value (in any command's row); the others are switches.
bool TakesValue(const std::string& option) {
  // Searches all rows because options may stand before the command word, when the subcommand is
  // not yet known. An unknown option counts as a switch and takes no following word; RunCtl
  // refuses it later.
  for (const Command& command : Commands()) {
    if (const Option* known = command.FindOption(option)) return known->takesValue;
  }
  return false;
}

std::optional<Parsed> Parse(const std::vector<std::string>& args, std::string& error) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json") {
      // Noted here and kept out of the options, so it works in any place and needs no entry in the
      // rows. Directly after an option that wants a value, though, it is taken as that value.
      parsed.json = true;
    } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      std::string name = arg;
      std::string value;
      bool hasValue = false;
      // Split at the first equals sign: --field=textA=x gives the name --field and the value
      // "textA=x", which RunAddEntry splits again.
      if (std::size_t equals = arg.find('='); equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        hasValue = true;
      }
      // "--html=" has a value, an empty one, so it does not take the next word; "--html" at the
      // end of the line is the error.
      if (TakesValue(name) && !hasValue) {
        if (i + 1 >= args.size()) {
          error = name + " needs a value";
          return std::nullopt;
        }
        // The next argument is taken whatever it looks like, so "--binkd -" and "--days -1" reach
        // their subcommand as values.
        value = args[++i];
      }
      parsed.options.emplace_back(name, value);
    } else {
      // Arguments with a single dash, and a bare "--", land here as words.
      parsed.words.push_back(arg);
    }
  }
  return parsed;
}

}  // namespace

std::string CtlUsage() {
  std::string usage =
      "usage: tarnwickctl [--json] COMMAND ...   (run it in the module directory)\n"
      "       tarnwickctl --help | -h | --version\n";
  // Two passes over the table, so the readers come out before the heading and the writers after
  // it, whatever the order of the rows.
  for (Effect effect : {Effect::kReads, Effect::kWrites}) {
    if (effect == Effect::kWrites) usage += "These write (the rest only read):\n";
    for (const Command& command : Commands()) {
      if (command.effect == effect) usage += command.usage;
    }
  }
  return usage + "exit status: 0 all well, 1 a problem found (or a file step failed), 2 usage\n";
}

std::string CtlVersion() {
  std::string text = std::string("tarnwickctl ") + kVersion;
  if (kBuildCommit[0] != '\0') text += std::string(" (git ") + kBuildCommit + ")";
  return text + "\n";
}

// The order of the checks decides which mistake is named: a missing option value comes first, then
// an unknown command, then an option the command does not take, and last what the subcommand
// itself finds.
int RunCtl(const std::vector<std::string>& args, platform::FileSystem& fs, platform::HostLookup& host,
           std::ostream& out, std::ostream& errors) {
  // Asked for help or the version: on standard output, all well.
  for (const std::string& arg : args) {
    // Looked for ahead of parsing, so "check --help" works, as does help beside an otherwise wrong
    // line. The first such argument decides the answer.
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
  const std::string& word = parsed->words[0];
  const Command* command = FindCommand(word);
  if (command == nullptr) return Usage(errors, "no command " + word);
  // The run functions rely on this check: several treat the last option of their row as the case
  // that remains.
  for (const auto& [name, value] : parsed->options) {
    if (command->FindOption(name) == nullptr) return Usage(errors, word + " takes no " + name);
  }
  const std::vector<std::string> rest(parsed->words.begin() + 1, parsed->words.end());
  return command->run(Invocation{rest, parsed->options, parsed->json, fs, host, out, errors});
}

}  // namespace tarnwick::ctl

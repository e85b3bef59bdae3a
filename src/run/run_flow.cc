#include "run/run_flow.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "build_info.h"

#include "config/config_file.h"
#include "config/setup_menu.h"
#include "exchange/exchange_runs.h"
#include "exchange/ledger.h"
#include "exchange/run_context.h"
#include "platform/record_bytes.h"
#include "platform/record_file.h"
#include "run/fatal_report.h"
#include "run/status_screen.h"
#include "transport/mailer_convention.h"

namespace tarnwick::run {
namespace {

constexpr std::string_view kUsageLines[] = {
    "## VELDRIS Interbbs Module ver2.2.1",
    "",
    "",
    "<Usage>",
    "",
    "TARNWICK [command]",
    "",
    "[command]",
    "",
    "-IBBSOUT       Process Outgoing VELDRIS IBBS packets",
    "-IBBSIN        Process Incoming VELDRIS IBBS packets",
    "-SETUP         TARNWICK Configuration",
    "",
    "",
};

constexpr std::chrono::milliseconds kFinalPause{1000};

// A cron line and a mailer event may start exchange runs in the same module
// directory at the same moment. Two runs at once would merge the same packet
// twice, take the same packet and message numbers and interleave their log
// lines, so each exchange run holds an exclusive lock on TARNWICK.LCK for its
// whole length and a second run waits for the first to end. The lock file
// is ours alone (the list door never sees it), so this blocks no other
// program; it is left in place because deleting a lock file lets a third run
// lock a new file while the second still holds the old one.
platform::Result<std::unique_ptr<platform::File>> TakeRunLock(platform::FileSystem& fs) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> lock,
                      fs.Open(kRunLockFileName, platform::Sharing::kCompatibility));
  TW_RETURN_IF_ERROR(lock->Lock());
  return lock;
}

enum class End { kFinish, kQuick };

// The directory the configuration message speaks of: where TARNWICK.CFG was
// looked for (the current directory) as the host names it.
std::string ConfigurationDirectory(platform::FileSystem& fs) {
  platform::Result<std::string> path = fs.Resolve(config::kConfigFileName);
  if (!path.ok()) return ".";
  const std::size_t slash = path->rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path->substr(0, slash);
}

platform::Result<End> RunExchange(RunChoice choice, RunServices& services, ActivityLog& log,
                                  std::vector<std::string>& warnings) {
  // A configuration cut short or damaged would send the run to directories
  // of zero bytes: it ends as for no configuration, and says what is wrong.
  TW_ASSIGN_OR_RETURN(std::optional<config::ConfigProblem> problem,
                      config::ReadConfigProblem(services.fs, config::ConfigUse::kExchangeRun));
  if (problem) {
    ReportInvalidConfiguration(services.console);
    TW_RETURN_IF_ERROR(QuitRun(services.console, log));
    services.errors << ConfigProblemLine(ConfigurationDirectory(services.fs), *problem) << '\n';
    services.errors.flush();
    return End::kQuick;
  }
  TW_ASSIGN_OR_RETURN(std::optional<LoadedRun> loaded, LoadRunSettings(services, log));
  if (!loaded) {
    ReportInvalidConfiguration(services.console);
    TW_RETURN_IF_ERROR(QuitRun(services.console, log));
    // The message on the screen is the program's own; a cron line or a
    // script needs to know that nothing ran, and what to do about it.
    services.errors << NoConfigurationLine(ConfigurationDirectory(services.fs)) << '\n';
    services.errors.flush();
    return End::kQuick;
  }
  StatusScreen display(services.console);
  exchange::RunContext context{services.fs, display, services.clock, log, loaded->config, loaded->settings};
  // What goes wrong with the ledger is said on standard error once the
  // screen is gone.
  exchange::FileLedger ledger(services.fs, log, [&warnings](const std::string& text) { warnings.push_back(text); });
  context.ledger = &ledger;
  TW_RETURN_IF_ERROR(choice == RunChoice::kInbound ? exchange::RunInbound(context) : exchange::RunOutbound(context));
  // Let go while the run lock is still held; a close that fails loses no data.
  (void)ledger.Close();
  TW_RETURN_IF_ERROR(FinishRun(services.console, log));
  TW_RETURN_IF_ERROR(loaded->runLock->Close());
  return End::kFinish;
}

platform::Status RunSetupSwitch(RunServices& services) {
  services.console.ResumeRendering();
  TW_RETURN_IF_ERROR(config::RunSetup(services.fs, services.console, transport::AttachNetmailConvention::SplitsSubject,
                                      services.errors));
  services.console.Clear();
  services.console.SetColour(platform::DosColour::kLightGrey);
  return platform::Status::Ok();
}

}  // namespace

std::string CommandWord(const std::vector<std::string>& args) {
  std::string tail;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += args[i];
  }
  return platform::UpperAz(platform::TrimLeft(tail));
}

RunChoice ChooseRun(std::string_view commandWord) {
  const std::string_view word = platform::TrimRight(commandWord);
  if (word == "-IBBSOUT") return RunChoice::kOutbound;
  if (word == "-IBBSIN") return RunChoice::kInbound;
  if (word == "-SETUP") return RunChoice::kSetup;
  if (word == "-H" || word == "--HELP" || word == "-?" || word == "/?") return RunChoice::kHelp;
  if (word == "--VERSION") return RunChoice::kVersion;
  return RunChoice::kUsage;
}

std::string NoConfigurationLine(std::string_view directory) {
  return "tarnwick: no usable TARNWICK.CFG in " + std::string(directory) + ": run tarnwick -SETUP there";
}

std::string ConfigProblemLine(std::string_view directory, const config::ConfigProblem& problem) {
  return "tarnwick: " + problem.what + " (in " + std::string(directory) + "): " + problem.why + "; " + problem.mend;
}

platform::Result<std::optional<LoadedRun>> LoadRunSettings(RunServices& services, ActivityLog& log) {
  TW_ASSIGN_OR_RETURN(std::optional<config::ConfigRecord> record,
                      config::ReadConfigFile(services.fs, platform::Creation::kIfMissing));
  if (!record) return std::optional<LoadedRun>();
  LoadedRun loaded;
  loaded.config = *record;
  loaded.settings = config::DeriveRunSettings(loaded.config);
  TW_ASSIGN_OR_RETURN(loaded.runLock, TakeRunLock(services.fs));
  TW_RETURN_IF_ERROR(log.Open(loaded.settings.paths.logDir));
  // The screen reaches a terminal from here on: the status screen is the
  // first thing an exchange run shows.
  services.console.ResumeRendering();
  PaintStatusScreen(services.console);
  return std::optional<LoadedRun>(std::move(loaded));
}

std::string VersionLine() {
  std::string line = std::string("tarnwick ") + kVersion;
  if (kBuildCommit[0] != '\0') line += std::string(" (git ") + kBuildCommit + ")";
  return line;
}

void ShowUsage(platform::Console& console) {
  console.MoveTo(1, 1);
  for (std::string_view line : kUsageLines) console.PrintLine(line);
}

void ReportInvalidConfiguration(platform::Console& console) {
  console.Clear();
  console.PrintLine(kInvalidConfigurationMessage);
}

platform::Status FinishRun(platform::Console& console, ActivityLog& log) {
  console.PauseForKey(kFinalPause);
  console.Clear();
  console.SetColour(platform::DosColour::kLightGrey);
  return log.Close();
}

platform::Status QuitRun(platform::Console& console, ActivityLog& log) {
  console.SetColour(platform::DosColour::kLightGrey);
  TW_RETURN_IF_ERROR(log.Close());
  console.ShowFinalScreen();
  return platform::Status::Ok();
}

int RunProgram(const std::vector<std::string>& args, RunServices& services) {
  platform::Console& console = services.console;
  // The quick ends print plain lines, so nothing is shown before the run
  // knows which end it takes: the setup and the status screen show the
  // whole screen when they begin.
  console.HoldRendering();
  console.Clear();
  ActivityLog log(services.fs, services.clock);
  const std::string word = CommandWord(args);
  const RunChoice choice = ChooseRun(word);

  platform::Status status;
  int exitStatus = 0;
  std::vector<std::string> warnings;
  const auto tellWarnings = [&services, &warnings] {
    for (const std::string& warning : warnings) services.errors << "tarnwick: " << warning << '\n';
    services.errors.flush();
  };
  switch (choice) {
    case RunChoice::kUsage:
    case RunChoice::kHelp:
      ShowUsage(console);
      status = QuitRun(console, log);
      if (choice == RunChoice::kUsage) exitStatus = kUsageExitStatus;
      break;
    case RunChoice::kVersion:
      console.MoveTo(1, 1);
      console.PrintLine(VersionLine());
      status = QuitRun(console, log);
      break;
    case RunChoice::kSetup:
      status = RunSetupSwitch(services);
      break;
    case RunChoice::kInbound:
    case RunChoice::kOutbound: {
      platform::Result<End> end = RunExchange(choice, services, log, warnings);
      if (!end.ok()) {
        status = end.status();
      } else if (*end == End::kQuick) {
        exitStatus = kConfigurationExitStatus;
      }
      break;
    }
  }
  if (!status.ok()) {
    const int fatalStatus = ReportFatal(status, console, services.errors);
    tellWarnings();
    return fatalStatus;
  }
  console.Restore();
  tellWarnings();
  return exitStatus;
}

}  // namespace tarnwick::run

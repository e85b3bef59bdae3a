// The program's start, dispatch and ends. Everything the program does runs
// through RunProgram, so that a whole run can be driven in a test with the
// memory file system, a scripted terminal and a fake clock.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "config/config_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "run/activity_log.h"

namespace tarnwick::run {

// The lock file that keeps two exchange runs of one module directory apart.
inline constexpr char kRunLockFileName[] = "TARNWICK.LCK";
inline constexpr char kInvalidConfigurationMessage[] = " - Invalid Configuration Data, Run KESTUTIL -CONFIG";

struct RunServices {
  platform::FileSystem& fs;
  platform::Console& console;
  platform::Clock& clock;
  std::ostream& errors;  // the platform's error report goes here
};

// The command word: the arguments joined by single blanks, leading blanks
// dropped, a-z upper-cased (trailing blanks kept; the dispatch drops them).
std::string CommandWord(const std::vector<std::string>& args);

// Exit statuses besides 0 (the program's own ends) and the error report's 1.
inline constexpr int kConfigurationExitStatus = 1;
inline constexpr int kUsageExitStatus = 2;

// kHelp: the usage screen asked for ("-h", "--help", "-?", "/?");
// kVersion: the version line asked for ("--version");
// kUsage: a wrong or missing switch.
enum class RunChoice { kUsage, kHelp, kVersion, kOutbound, kInbound, kSetup };
// Compares the command word without its trailing blanks, whole, with
// "-IBBSOUT", "-IBBSIN" and "-SETUP", then with the help and version switches.
RunChoice ChooseRun(std::string_view commandWord);

// Runs the program on its arguments (the program name excluded) and gives the
// exit status: 0 for the program's own ends and the usage screen asked for,
// 1 after the error report and after the configuration message (which adds
// a line to `errors` saying what to do), 2 after the usage screen for a
// wrong or missing switch.
int RunProgram(const std::vector<std::string>& args, RunServices& services);

// The line the configuration message adds on standard error;
// `directory` is the host path of the current directory.
std::string NoConfigurationLine(std::string_view directory);

// The line a configuration cut short or damaged adds on standard error.
std::string ConfigProblemLine(std::string_view directory, const config::ConfigProblem& problem);

// What LoadRunSettings set up for an exchange run.
struct LoadedRun {
  config::ConfigRecord config;
  config::RunSettings settings;
  std::unique_ptr<platform::File> runLock;  // held until the run has ended
};

// Reads TARNWICK.CFG from the current directory, derives the run settings,
// takes the run lock, opens the log and paints the status screen. Nothing
// (and nothing opened but the empty TARNWICK.CFG) when the file is shorter
// than 2 bytes.
platform::Result<std::optional<LoadedRun>> LoadRunSettings(RunServices& services, ActivityLog& log);

// "tarnwick <version> (git <commit>)", the one line of --version; the
// commit only when the build knew it.
std::string VersionLine();

// The usage screen from the top of the cleared screen, in the colour in force.
// Like the configuration message it is printed as plain lines, on a terminal
// too (see Console::ShowFinalScreen).
void ShowUsage(platform::Console& console);
// The configuration message on a cleared screen.
void ReportInvalidConfiguration(platform::Console& console);
// The finishing end of an exchange run: a pause of a second that a key ends,
// a cleared screen, colour 7, the log closed.
platform::Status FinishRun(platform::Console& console, ActivityLog& log);
// The quick end: colour 7, the log closed (if it was open); the text on the
// screen stays, and is printed as plain lines off a terminal.
platform::Status QuitRun(platform::Console& console, ActivityLog& log);

}  // namespace tarnwick::run

/*
 * Builds the real file system, terminal and clock, and hands them to RunProgram, whose result
 * becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix_clock.h"
#include "platform/posix_file_system.h"
#include "platform/posix_terminal.h"
#include "run/run_flow.h"

int main(int argc, char** argv) {
  tarnwick::platform::PosixFileSystem fs;
  tarnwick::platform::PosixTerminal terminal;
  tarnwick::platform::Console console(terminal);
  tarnwick::platform::PosixClock clock;
  // Holds references, so the objects above must outlive the run.
  tarnwick::run::RunServices services{fs, console, clock, std::cerr};
  return tarnwick::run::RunProgram(std::vector<std::string>(argv + 1, argv + argc), services);
}

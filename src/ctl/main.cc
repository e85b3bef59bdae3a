/*
 * Starts tarnwickctl on the real system: the arguments after the program's name go to RunCtl,
 * whose result becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "ctl/ctl.h"
#include "platform/posix_file_system.h"
#include "platform/posix_host_lookup.h"

int main(int argc, char** argv) {
  tarnwick::platform::PosixFileSystem fs;
  tarnwick::platform::PosixHostLookup host;
  return tarnwick::ctl::RunCtl(std::vector<std::string>(argv + 1, argv + argc), fs, host, std::cout, std::cerr);
}

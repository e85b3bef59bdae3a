#include <iostream>
#include <string>
#include <vector>

#include "ctl/ctl.h"
#include "platform/posix_file_system.h"

int main(int argc, char** argv) {
  tarnwick::platform::PosixFileSystem fs;
  return tarnwick::ctl::RunCtl(std::vector<std::string>(argv + 1, argv + argc), fs, std::cout, std::cerr);
}

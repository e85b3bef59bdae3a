// What the program prints for a command line it does not know, written out
// here rather than taken from the program so that a change to it shows.
#pragma once

namespace tarnwick::support {

inline constexpr char kUsageText[] =
    "## VELDRIS Interbbs Module ver2.2.1\n"
    "\n"
    "\n"
    "<Usage>\n"
    "\n"
    "TARNWICK [command]\n"
    "\n"
    "[command]\n"
    "\n"
    "-IBBSOUT       Process Outgoing VELDRIS IBBS packets\n"
    "-IBBSIN        Process Incoming VELDRIS IBBS packets\n"
    "-SETUP         TARNWICK Configuration\n";

}  // namespace tarnwick::support

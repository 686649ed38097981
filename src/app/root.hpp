#pragma once
// The root command: global flags, the sub-commands in their fixed order and
// the pre-run step (debug switch, older repository file warning, environment
// binding); and the program's entry point.

#include <memory>

#include "cli/command.hpp"
#include "host/host.hpp"

namespace app {

// The command tree working on `h`, which must outlive it.
std::unique_ptr<cli::Command> NewRootCommand(const host::Host& h);

// Runs the program on the system host: parses the arguments (after the
// program name), keeping secrets given in them off the process list, prints a
// returned error as "ERROR: %s" and gives the exit status (0 or 255).
int Main(int argc, char** argv);

}  // namespace app

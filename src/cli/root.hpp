#pragma once
// The root command: global flags, the sub-commands in their fixed order and
// the pre-run step (debug switch, older repository file warning, environment binding).

#include <memory>

#include "cli/command.hpp"

namespace cli {

std::unique_ptr<Command> NewRootCommand();

// Runs the program: parses `argv`, prints a returned error as "ERROR: %s" and
// gives the exit status (0 or 255).
int Main(const Args& argv);

}  // namespace cli

#pragma once
// The root command: global flags, the sub-commands in their fixed order and
// the pre-run step (debug switch, older repository file warning, environment binding).

#include <memory>
#include <string>

#include "cli/command.hpp"

namespace cli {

std::unique_ptr<Command> NewRootCommand();

// Runs the program: parses `argv`, prints a returned error as "ERROR: %s" and
// gives the exit status (0 or 255).
int Main(const Args& argv);

namespace detail {
// The root with the older repository file looked for at `oldRepoFile` (tests
// point it at a scratch file; the program uses the fixed system path).
std::unique_ptr<Command> NewRootCommand(const std::string& oldRepoFile);
// Writes the two-line warning unless `path` does not exist.
void WarnOldRepoFile(const std::string& path, const Streams& io);
}  // namespace detail

}  // namespace cli

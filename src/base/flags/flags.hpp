#pragma once
// The binding of unset flags to QUARN_* variables (the version is in flags/version.hpp).

#include <string>

#include "cli/command.hpp"
#include "common/error.hpp"

namespace flags {

// "QUARN_" + the long name in upper case with "_" for "-".
std::string EnvName(const std::string& flagName);

// Sets every flag of `cmd` not given on the command line from its variable
// (when set and not empty); returns the error of the last rejected value.
common::Status SetFlagEnv(cli::Command& cmd);

}  // namespace flags

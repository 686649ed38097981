#pragma once
// The build's version and the binding of unset flags to QUARN_* variables.

#include <string>

#include "cli/command.hpp"
#include "common/error.hpp"

namespace flags {

inline constexpr const char* Version = QUARN_VERSION;

// "QUARN_" + the long name in upper case with "_" for "-".
std::string EnvName(const std::string& flagName);

// Sets every flag of `cmd` not given on the command line from its variable
// (when set and not empty); returns the error of the last rejected value.
common::Status SetFlagEnv(cli::Command& cmd);

}  // namespace flags

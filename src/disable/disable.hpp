/*
 * Declares the function that builds the disable command; the caller owns it.
 */
#pragma once

#include <memory>

#include "cli/command.hpp"

namespace disable {

std::unique_ptr<cli::Command> GetCommand();

}  // namespace disable

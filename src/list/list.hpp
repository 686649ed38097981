/*
 * Declares the function that builds the list command; the caller owns it.
 */
#pragma once

#include <memory>

#include "cli/command.hpp"

namespace list {

std::unique_ptr<cli::Command> GetCommand();

}  // namespace list

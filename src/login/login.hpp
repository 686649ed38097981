/*
 * Declares the function that builds the login command; the caller owns it.
 */
#pragma once

#include <memory>

#include "cli/command.hpp"

namespace login {

std::unique_ptr<cli::Command> GetCommand();

}  // namespace login

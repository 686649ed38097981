/*
 * Declares the function that builds the noauth-login command; the caller owns it.
 */
#pragma once

#include <memory>

#include "cli/command.hpp"

namespace noauthlogin {

std::unique_ptr<cli::Command> GetCommand();

}  // namespace noauthlogin

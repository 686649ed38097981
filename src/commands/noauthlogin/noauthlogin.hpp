#pragma once
// noauth-login: records a server for anonymous use of public repositories.

#include <memory>
#include <string>

#include "cli/command.hpp"
#include "host/host.hpp"

namespace noauthlogin {

std::unique_ptr<cli::Command> GetCommand(const host::Host& h);

// Writes a fresh configuration holding only `server` (root only; refuses to
// replace an existing configuration unless `force`).
common::Status noauthLogin(const host::Host& h, const std::string& server, bool force);

}  // namespace noauthlogin

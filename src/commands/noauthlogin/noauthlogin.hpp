#pragma once
// noauth-login: records a server for anonymous use of public repositories.

#include <memory>
#include <string>

#include "cli/command.hpp"

namespace noauthlogin {

std::unique_ptr<cli::Command> GetCommand();

// Writes a fresh configuration holding only `server` (root only; refuses to
// replace an existing configuration unless `force`).
common::Status noauthLogin(const std::string& server, bool force);
// The same with the configuration at `path` in `dir`, without the root check.
common::Status noauthLoginAt(const std::string& server, bool force, const std::string& dir,
                             const std::string& path);

}  // namespace noauthlogin

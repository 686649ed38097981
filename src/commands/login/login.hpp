#pragma once
// login (alias register): proves a user's credentials against the service,
// stores them with the server, then refreshes the enabled products.

#include <memory>
#include <string>

#include "cli/command.hpp"

namespace login {

std::unique_ptr<cli::Command> GetCommand();

struct Options {
    std::string user;
    std::string token;
    std::string server;
    bool force = false;
    std::string hostID;  // deprecated, never used
};

// The work of the command ("register" in the service's terms).
common::Status registerHost(const Options& opts);

}  // namespace login

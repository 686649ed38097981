#pragma once
// login (alias register): proves a user's credentials against the service,
// stores them with the server, then refreshes the enabled products.

#include <memory>
#include <string>

#include "cli/command.hpp"
#include "host/host.hpp"

namespace login {

std::unique_ptr<cli::Command> GetCommand(const host::Host& h);

struct Options {
    std::string user;
    std::string token;
    std::string server;
    bool force = false;
    std::string hostID;  // deprecated, never used
};

// The work of the command ("register" in the service's terms); its own
// refresh goes into `journal`.
common::Status RegisterHost(const host::Host& h, const Options& opts, status::Journal& journal);

}  // namespace login

/*
 * Builds the noauth-login command, which takes no product ID: its usage, its help line and a
 * handler that returns a fixed error.
 */
#include "noauthlogin/noauthlogin.hpp"

namespace noauthlogin {

std::unique_ptr<cli::Command> GetCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "noauth-login";
    cmd->shortHelp = "Connect to Quarn without authentication";
    cmd->run = [](cli::Command&, const cli::Args&) -> common::Status { return common::Fail("not implemented yet"); };
    return cmd;
}

}  // namespace noauthlogin

/*
 * Builds the login command: its usage, its help line and a handler that returns a fixed error.
 */
#include "login/login.hpp"

namespace login {

std::unique_ptr<cli::Command> GetCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "login";
    cmd->shortHelp = "Log in to Quarn";
    cmd->run = [](cli::Command&, const cli::Args&) -> common::Status { return common::Fail("not implemented yet"); };
    return cmd;
}

}  // namespace login

/*
 * Builds the disable command: its usage, its help line and a handler that returns a fixed error.
 */
#include "disable/disable.hpp"

namespace disable {

std::unique_ptr<cli::Command> GetCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "disable";
    cmd->shortHelp = "Disable products";
    cmd->run = [](cli::Command&, const cli::Args&) -> common::Status { return common::Fail("not implemented yet"); };
    return cmd;
}

}  // namespace disable

/*
 * Builds the command-line entry for "refresh": the caller gets sole ownership of a command whose
 * handler reports its outcome as a Status.
 */
#include "refresh/refresh.hpp"

namespace refresh {

std::unique_ptr<cli::Command> GetCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "refresh";
    cmd->shortHelp = "Refresh all configured products";
    cmd->run = [](cli::Command&, const cli::Args&) -> common::Status { return common::Fail("not implemented yet"); };
    return cmd;
}

}  // namespace refresh

namespace refresh {

common::Status Refresh(client::API&) { return common::Fail("not implemented yet"); }

}  // namespace refresh

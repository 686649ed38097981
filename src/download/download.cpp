/*
 * Builds the download command: its usage, its help line and a handler that returns a fixed error.
 */
#include "download/download.hpp"

namespace download {

std::unique_ptr<cli::Command> GetCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "download";
    cmd->shortHelp = "Download file";
    cmd->run = [](cli::Command&, const cli::Args&) -> common::Status { return common::Fail("not implemented yet"); };
    return cmd;
}

}  // namespace download

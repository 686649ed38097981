/*
 * Builds the list command: its usage, its help line and a handler that returns a fixed error.
 */
#include "list/list.hpp"

namespace list {

std::unique_ptr<cli::Command> GetCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "list [PRODUCT_ID]";
    cmd->shortHelp = "List products or repositories";
    cmd->run = [](cli::Command&, const cli::Args&) -> common::Status { return common::Fail("not implemented yet"); };
    return cmd;
}

}  // namespace list

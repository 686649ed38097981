/*
 * Builds the upload command as a plain cli::Command the caller owns, setting its usage line, short
 * help and run step.
 */
#include "upload/upload.hpp"

namespace upload {

std::unique_ptr<cli::Command> GetCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "upload <FILE> <PRODUCT_ID> <REPO_ID> <REPO/PATH/FILE>";
    cmd->shortHelp = "Upload file";
    cmd->run = [](cli::Command&, const cli::Args&) -> common::Status { return common::Fail("not implemented yet"); };
    return cmd;
}

}  // namespace upload

/*
 * Builds the enable command and its deprecated form dnf, whose handlers return a fixed error, as
 * the shared Enable does.
 */
#include "enable/enable.hpp"

namespace enable {

std::vector<std::unique_ptr<cli::Command>> GetCommands() {
    std::vector<std::unique_ptr<cli::Command>> cmds;
    auto en = std::make_unique<cli::Command>();
    en->use = "enable PRODUCT_ID...";
    en->shortHelp = "Enable products";
    en->run = [](cli::Command&, const cli::Args&) -> common::Status { return common::Fail("not implemented yet"); };
    // A unique_ptr cannot be copied, so it is moved in and `en` is empty from here on.
    cmds.push_back(std::move(en));
    auto dnf = std::make_unique<cli::Command>();
    // The brackets mark the IDs as optional, which they are not for enable.
    dnf->use = "dnf [PRODUCT_ID...]";
    dnf->shortHelp = "Enable products";
    dnf->deprecated = "Use the enable command instead";
    dnf->run = [](cli::Command&, const cli::Args&) -> common::Status { return common::Fail("not implemented yet"); };
    cmds.push_back(std::move(dnf));
    return cmds;
}

common::Status Enable(client::API&, clientconfig::EnableOptions&, bool, PostScriptMode) {
    return common::Fail("not implemented yet");
}

}  // namespace enable

#pragma once
// enable and the deprecated dnf: fetch repository definitions, write the
// repository files, offer post-enable scripts, record the products.

#include <memory>
#include <vector>

#include "cli/command.hpp"
#include "client/client.hpp"
#include "clientconfig/clientconfig.hpp"

namespace enable {

enum class PostScriptMode { Ask, Always, Never };

// enable first, then dnf.
std::vector<std::unique_ptr<cli::Command>> GetCommands();

// The shared flow of enable, dnf and refresh. `opts` gets the merged OS
// triple and any detected provider.
common::Status Enable(client::API& api, clientconfig::EnableOptions& opts, bool dryRun, PostScriptMode mode);

}  // namespace enable

#pragma once
// refresh: regenerates the repository files of every recorded product from
// its stored options (also run after login and by the weekly timer).

#include <memory>

#include "cli/command.hpp"
#include "client/client.hpp"
#include "host/host.hpp"

namespace refresh {

std::unique_ptr<cli::Command> GetCommand(const host::Host& h);

// Regenerates the repository files of every recorded product; the attempt
// and each product's outcome go into `journal`.
common::Status Refresh(const host::Host& h, client::API& api, status::Journal& journal);

}  // namespace refresh

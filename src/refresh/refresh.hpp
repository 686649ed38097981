#pragma once

#include <memory>

#include "cli/command.hpp"

namespace refresh {

std::unique_ptr<cli::Command> GetCommand();

}  // namespace refresh

#include "client/client.hpp"

namespace refresh {

// Regenerates the repository files of every recorded product.
common::Status Refresh(client::API& api);

}  // namespace refresh

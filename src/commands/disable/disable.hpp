#pragma once
// disable: removes products' repository files and their recorded entries.

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "common/error.hpp"
#include "host/host.hpp"

namespace disable {

std::unique_ptr<cli::Command> GetCommand(const host::Host& h);

common::Status disable(const host::Host& h, const std::vector<std::string>& productIDs);

}  // namespace disable

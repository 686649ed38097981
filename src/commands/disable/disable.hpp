#pragma once
// disable: removes products' repository files and their recorded entries.

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "common/error.hpp"

namespace disable {

std::unique_ptr<cli::Command> GetCommand();

// Where disable works; the product uses the system paths.
struct Paths {
    std::string repoDir = "/etc/yum.repos.d";
    std::string configDir;   // empty: the system configuration
    std::string configPath;
};

common::Status disable(const std::vector<std::string>& productIDs, const Paths& paths = {});

}  // namespace disable

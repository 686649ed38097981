#pragma once
// `upload`: one local file into a product's repository, streamed from disk.

#include <memory>
#include <string>

#include "cli/command.hpp"
#include "common/error.hpp"
#include "host/host.hpp"

namespace upload {

std::unique_ptr<cli::Command> GetCommand(const host::Host& h);

// POSTs the file at `localPath` to `remotePath` in the product's repository
// on the configured server and prints where it can be found.
common::Status upload(const host::Host& h, const std::string& localPath, const std::string& productID,
                      const std::string& repoID, const std::string& remotePath);

}  // namespace upload

/*
 * Declares the factory that hands its caller sole ownership of a new command.
 */
#pragma once

#include <memory>

#include "cli/command.hpp"

namespace upload {

std::unique_ptr<cli::Command> GetCommand();

}  // namespace upload

/*
 * Declares the function that builds the download command; the caller owns it.
 */
#pragma once

#include <memory>

#include "cli/command.hpp"

namespace download {

std::unique_ptr<cli::Command> GetCommand();

}  // namespace download

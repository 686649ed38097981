#pragma once
// The bash completion of the program: commands and aliases, the flags of each
// command, and files where a command takes a local file.

#include <string>

#include "doctree.hpp"

namespace docgen {

std::string BashCompletion(const DocTree& tree);

}  // namespace docgen

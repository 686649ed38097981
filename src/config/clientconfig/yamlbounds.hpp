#pragma once
// What reading a YAML text may cost before a node tree is built for it. The
// tree costs a few hundred bytes per value, and a value under an anchor is
// walked again at every alias that repeats it, so the text's size alone
// bounds neither: a flow list of one-letter items or a short text repeated
// through aliases costs hundreds of times its size.

#include <cstddef>
#include <string_view>

#include "common/error.hpp"

namespace clientconfig {

struct YamlBounds {
    size_t maxValues;  // scalars, nulls, lists and mappings, each alias counted as what it repeats;
                       // also the characters that start the reader's tokens: , [ { : & * ! ? " '

    size_t maxTextBytes;  // the scalars' bytes, each alias counted as what it repeats
    size_t maxDepth;      // lists and mappings inside one another
};

// Counts the characters that start tokens, then walks the text's parse events
// (no tree) and fails at the first bound it passes, or with the reader's own
// error for a text that does not parse.
common::Status CheckYamlBounds(std::string_view text, const YamlBounds& bounds);

}  // namespace clientconfig

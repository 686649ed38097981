#pragma once
// The global flags (--debug, --json): their values belong to the root, which
// gives the commands that read them this value for its typed accessors.

#include "cli/command.hpp"

namespace flags {

class Globals {
public:
    Globals() = default;
    // The flags point into this value.
    Globals(const Globals&) = delete;
    Globals& operator=(const Globals&) = delete;

    // Adds both as persistent flags of `root`, bound to this value.
    void AddTo(cli::Command& root) {
        root.PersistentFlags().Bool(&debug_, "debug", 'd', false, "Run in debug mode");
        root.PersistentFlags().Bool(&json_, "json", 'j', false, "Output in json");
    }

    // As parsed, or bound from QUARN_DEBUG / QUARN_JSON once the root's
    // pre-run step has bound the environment.
    bool Debug() const { return debug_; }
    bool JSON() const { return json_; }

private:
    bool debug_ = false;
    bool json_ = false;
};

}  // namespace flags

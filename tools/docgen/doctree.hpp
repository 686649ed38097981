#pragma once
// The command tree as the documents need it: plain values read from the
// cli::Command objects that the program itself builds, so that the manual
// and the completion say what `quarn help` says.

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace docgen {

struct FlagDoc {
    std::string name;
    char shorthand = 0;
    std::string typeName;  // "" for a switch, else "string", "int16", "stringArray"
    std::string usage;
    std::string defaultText;          // as help shows it, "" when the default is the zero value
    std::string envName;              // QUARN_...; "" for help and version
    std::vector<std::string> values;  // the fixed values it takes, when it has such
    bool TakesValue() const { return !typeName.empty(); }
};

struct CommandDoc {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::string> args;  // the words after the name in its use line
    std::string shortHelp;
    std::string longHelp;  // the short help when there is no long one
    std::string example;
    std::string deprecated;
    bool hidden = false;
    std::vector<FlagDoc> flags;     // own flags, by name; hidden and deprecated ones left out
    std::vector<FlagDoc> accepted;  // every listed flag it takes: own, inherited, help
    // Its arguments are product IDs recorded on the host (disable).
    bool takesRecordedProducts = false;
    // A positional argument named FILE (or <FILE>) is a local file.
    bool ArgIsFile(size_t index) const;
};

struct DocTree {
    std::string program;
    std::string version;
    std::string shortHelp;
    std::string longHelp;
    std::vector<FlagDoc> globalFlags;  // the root's flags, help and version included
    std::vector<CommandDoc> commands;  // by name; the built-in help command included
};

// Reads the tree below `root` (which gains its built-in help command and flags).
DocTree Describe(cli::Command& root);

}  // namespace docgen

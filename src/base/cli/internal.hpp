#pragma once
// Helpers shared by the framework's source files; not for command modules.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.hpp"

namespace cli::detail {

// Value parsers with the reasons that "invalid argument" messages carry.
common::Result<bool> ParseBool(std::string_view s);
common::Result<int16_t> ParseInt16(std::string_view s);

// A single byte as a character literal: 'x', '\n', '\''.
std::string QuoteChar(char c);
// Each word in back-quotes (double quotes when it cannot be back-quoted),
// space-separated, within square brackets.
std::string BackquoteList(const std::vector<std::string>& words);
// Names inside square brackets, separated by blanks.
std::string BracketList(const std::vector<std::string>& names);

// The flag as messages name it: "-c, --concurrency" or "--url".
std::string FlagDisplayName(const Flag& f);
// Deprecated flags are never listed.
inline bool IsListed(const Flag& f) { return !f.hidden && f.deprecated.empty(); }

// "\n\nDid you mean this?\n\t...\n" or "".
std::string Suggestions(const Command& parent, std::string_view typed);

// Usage lines of a list of flags with the help column aligned.
std::string FlagUsages(std::vector<Flag*> flags);

}  // namespace cli::detail

namespace cli {

// The command named by the leading non-flag words and the words left for it;
// `status` holds the "unknown command" failure of the root.
struct FindResult {
    Command* cmd = nullptr;
    Args args;
    Status status;
};

// The framework's access to a command's private parts.
class Parser {
public:
    static Status Execute(Command& root, const Args& argv, const Streams& io);
    static FindResult Find(Command& root, const Args& argv);
    static void EnsureBuiltins(Command& cmd) { cmd.EnsureBuiltins(); }
    static std::vector<Flag*> LocalListed(Command& cmd) { return cmd.LocalListed(); }
    static std::vector<Flag*> InheritedListed(Command& cmd) { return cmd.InheritedListed(); }
    static bool IsHelpCommand(const Command& cmd);

private:
    static Result<Args> ParseFlags(Command& cmd, const Args& args, std::string& notices);
    static Status ValidateRequired(Command& cmd);
    static Status ValidateGroups(Command& cmd);
    // The flag groups that apply to `cmd` (its own and its ancestors') whose
    // flags all exist there, keyed by the group's names: together, exclusive.
    using Groups = std::map<std::string, std::vector<Flag*>>;
    static std::pair<Groups, Groups> GroupsOf(Command& cmd);
};

}  // namespace cli

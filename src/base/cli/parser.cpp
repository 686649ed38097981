// One invocation: finding the command, parsing its flags and running it in
// the fixed order (notice, flags, help/version, arguments, pre-run, flag
// rules, run).

#include <algorithm>
#include <map>

#include "cli/internal.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "text/escape.hpp"

namespace cli {
namespace {

using FlagList = std::vector<Flag*>;

Flag* ByName(const FlagList& flags, std::string_view name) {
    for (Flag* f : flags)
        if (f->name == name) return f;
    return nullptr;
}

// The test for 0 keeps a NUL byte on the command line from matching a flag without a shorthand.
Flag* ByShort(const FlagList& flags, char c) {
    for (Flag* f : flags)
        if (f->shorthand != 0 && f->shorthand == c) return f;
    return nullptr;
}

// A null flag is "not boolean", which is how unknown flags come to count as taking a value.
bool IsBool(const Flag* f) { return f != nullptr && f->kind == FlagKind::Bool; }

// A flag word whose value is the next word. Unknown flags count as taking one,
// so the words after them are not mistaken for command names.
bool TakesNextWord(const std::string& s, const FlagList& flags) {
    // With "=" the value is in the same word, so the next word stays free.
    if (s.find('=') != std::string::npos) return false;
    if (s.starts_with("--")) return !IsBool(ByName(flags, std::string_view(s).substr(2)));
    // Only a bare "-c" can take the next word here; longer forms such as "-cVALUE" or "-abc" are
    // treated as complete.
    if (s.size() == 2 && s[0] == '-') return !IsBool(ByShort(flags, s[1]));
    return false;
}

// The words that are neither flags nor flag values, up to "--".
Args NonFlagWords(const Args& args, const FlagList& flags) {
    Args words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        // Must come before TakesNextWord, which would take "--" for an unknown flag and skip the
        // word after it.
        if (s == "--") break;
        if (TakesNextWord(s, flags)) {
            ++i;
            continue;
        }
        // Flag words, a lone "-" and empty words cannot name a command.
        if (!s.empty() && s[0] != '-') words.push_back(s);
    }
    return words;
}

// The arguments without the first occurrence of the command word `x`.
Args WithoutWord(const Args& args, const std::string& x, const FlagList& flags) {
    for (size_t pos = 0; pos < args.size(); ++pos) {
        const std::string& s = args[pos];
        if (s == "--") break;
        // Skips flag values by the same rule as NonFlagWords, so the word removed is the one found
        // there. With a string flag --ns, removing "list" from "--ns list list" leaves "--ns
        // list".
        if (TakesNextWord(s, flags)) {
            ++pos;
            continue;
        }
        if (!s.starts_with("-") && s == x) {
            Args out(args.begin(), args.begin() + static_cast<long>(pos));
            out.insert(out.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
            return out;
        }
    }
    return args;
}

// Name and aliases are tested child by child, so an earlier child's alias wins over a later
// child's name.
Command* SubCommandNamed(const Command& parent, const std::string& word) {
    for (const auto& c : parent.Commands()) {
        if (c->Name() == word) return c.get();
        if (std::find(c->aliases.begin(), c->aliases.end(), word) != c->aliases.end()) return c.get();
    }
    return nullptr;
}

// Commands without an argument rule take any arguments, except that a word
// left over under the root names an unknown command.
Status DefaultArgsRule(const Command& cmd, const Args& words) {
    // Words are acceptable below the root, and also under a root without sub-commands, where they
    // can only be arguments.
    if (cmd.Commands().empty() || cmd.Parent() != nullptr || words.empty()) return common::Ok();
    return common::Fail("unknown command " + text::Quote(words[0]) + " for " + text::Quote(cmd.CommandPath()) +
                        detail::Suggestions(cmd, words[0]));
}

// Splits the chosen command's words into flags and positional arguments, which may be mixed.
// Values go straight to the flags' variables, so when a later word fails, the flags before it have
// already been set.
class FlagParser {
public:
    FlagParser(FlagList flags, std::string& notices) : flags_(std::move(flags)), notices_(notices) {}

    Result<Args> Parse(const Args& args) {
        Args positional;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& s = args[i];
            // An empty word and a lone "-" are positional arguments.
            if (s.size() < 2 || s[0] != '-') {
                positional.push_back(s);
                continue;
            }
            if (s == "--") {
                // Everything after "--" is positional, even words that start with a dash.
                positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
                break;
            }
            // `i` is passed by reference: both methods advance it when they use up the next word
            // as a value.
            TRY(s[1] == '-' ? Long(s, args, i) : Short(s, args, i));
        }
        return positional;
    }

private:
    // --name, --name=value, --name value
    Status Long(const std::string& s, const Args& args, size_t& i) {
        std::string_view body = std::string_view(s).substr(2);
        if (body.empty() || body[0] == '-' || body[0] == '=') return common::Fail("bad flag syntax: " + s);
        auto eq = body.find('=');
        // Splits at the first "=", so "--q=a=b" gives the name "q" and the value "a=b". Without
        // "=" the whole body is the name.
        std::string_view name = body.substr(0, eq);
        Flag* f = ByName(flags_, name);
        if (!f) return common::Fail("unknown flag: --" + std::string(name));
        std::string value;
        // The order matters: a boolean flag without "=" never takes the next word, so in "--v
        // false" the word "false" is positional. Other kinds take the next word even when it
        // starts with a dash.
        if (eq != std::string_view::npos)
            value = body.substr(eq + 1);
        else if (f->kind == FlagKind::Bool)
            value = "true";
        else if (i + 1 < args.size())
            value = args[++i];
        else
            return common::Fail("flag needs an argument: " + s);
        return Apply(*f, value);
    }

    // -abc (boolean letters), -cVALUE, -c=VALUE, -c VALUE
    Status Short(const std::string& s, const Args& args, size_t& i) {
        if (s[1] == '=') return common::Fail("bad flag syntax: " + s);
        std::string_view rest = std::string_view(s).substr(1);
        // Each round handles one letter. With v boolean and n int16, "-vn5" sets v to true and
        // goes on with "n5", where n takes "5" and the loop ends.
        while (!rest.empty()) {
            char c = rest[0];
            Flag* f = ByShort(flags_, c);
            if (!f)
                return common::Fail("unknown shorthand flag: " + detail::QuoteChar(c) + " in -" + std::string(rest));
            std::string value;
            std::string_view next = rest.substr(1);
            // Needs at least one character after "=": "-n=5" gives "5", whereas "-n=" for a string
            // flag falls through and gives "=".
            if (rest.size() > 2 && rest[1] == '=') {
                value = rest.substr(2);
                next = {};
            } else if (f->kind == FlagKind::Bool) {
                // `next` keeps the remaining letters, which are then read as further flags.
                value = "true";
            } else if (rest.size() > 1) {
                value = rest.substr(1);
                next = {};
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return common::Fail("flag needs an argument: " + detail::QuoteChar(c) + " in -" + std::string(rest));
            }
            TRY(Apply(*f, value));
            rest = next;
        }
        return common::Ok();
    }

    // The notice is recorded only once the value is accepted, and again for each repeated use.
    // Execute prints the collected text after all flags have parsed, so a parse error suppresses
    // it.
    Status Apply(Flag& f, const std::string& value) {
        TRY(SetFlag(f, value));
        if (!f.deprecated.empty()) notices_ += "Flag --" + f.name + " has been deprecated, " + f.deprecated + "\n";
        return common::Ok();
    }

    FlagList flags_;
    std::string& notices_;
};

// Looks for the flag's name in the required lists from `cmd` upwards. An ancestor's entry counts
// only if this very flag is that ancestor's persistent one; a local flag that merely shares the
// name is not required by it.
bool IsRequired(Command& cmd, const Flag* f) {
    for (Command* p = &cmd; p; p = p->Parent()) {
        const auto& req = p->RequiredFlags();
        if (std::find(req.begin(), req.end(), f->name) == req.end()) continue;
        if (p == &cmd || p->PersistentFlags().Lookup(f->name) == f) return true;
    }
    return false;
}

}  // namespace

// Goes down one command per round until no word names a sub-command. The flags are fetched again
// at each level, because they decide which words are values and which could be names.
FindResult Parser::Find(Command& root, const Args& argv) {
    Command* cmd = &root;
    Args rest = argv;
    for (;;) {
        Args words = NonFlagWords(rest, cmd->FlagsForFind());
        if (words.empty()) break;
        Command* next = SubCommandNamed(*cmd, words[0]);
        if (!next) break;
        // Only the command word goes; flags written before it stay and are parsed for the chosen
        // command. From "--v list 7", with v boolean, "--v 7" is left.
        rest = WithoutWord(rest, words[0], cmd->FlagsForFind());
        cmd = next;
    }
    FindResult r{cmd, rest, common::Ok()};
    // This runs before flag parsing, so an unknown command under the root is reported ahead of any
    // bad flag. A command with its own rule is checked later, in Execute.
    if (!cmd->args) r.status = DefaultArgsRule(*cmd, NonFlagWords(rest, cmd->FlagsForFind()));
    return r;
}

Result<Args> Parser::ParseFlags(Command& cmd, const Args& args, std::string& notices) {
    return FlagParser(cmd.AllFlags(), notices).Parse(args);
}

Status Parser::ValidateRequired(Command& cmd) {
    FlagList flags = cmd.AllFlags();
    // Sorting makes the message independent of the order in which flags were defined.
    std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
    std::vector<std::string> missing;
    for (Flag* f : flags)
        if (!f->changed && IsRequired(cmd, f)) missing.push_back(f->name);
    if (missing.empty()) return common::Ok();
    // The separator closes and reopens the quotes: a and b give "a", "b".
    return common::Fail("required flag(s) \"" + common::Join(missing, "\", \"") + "\" not set");
}

std::pair<Parser::Groups, Parser::Groups> Parser::GroupsOf(Command& cmd) {
    Groups together, exclusive;  // keyed by the group's names, so each kind is checked in sorted order
    for (Command* p = &cmd; p; p = p->parent_)
        for (const auto& g : p->groups_) {
            // Names are looked up from `cmd`, not from the command that declared the group, so an
            // inherited group is checked against the flags accepted here.
            std::vector<Flag*> members;
            for (const auto& n : g.names)
                if (Flag* f = cmd.FindFlag(n)) members.push_back(f);
            if (members.size() != g.names.size()) continue;  // not every flag exists here
            (g.exclusive ? exclusive : together)[common::Join(g.names, " ")] = members;
        }
    return {std::move(together), std::move(exclusive)};
}

namespace {

// The sorted names of the members whose `changed` is as given.
std::vector<std::string> NamesWhere(const std::vector<Flag*>& members, bool changed) {
    std::vector<std::string> out;
    for (Flag* f : members)
        if (f->changed == changed) out.push_back(f->name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

Status Parser::ValidateGroups(Command& cmd) {
    const auto [together, exclusive] = GroupsOf(cmd);
    for (const auto& [group, members] : together) {
        auto unset = NamesWhere(members, false);
        // All set or none set is fine. With a set and b and c unset, the error names b and c as
        // missing.
        if (unset.empty() || unset.size() == members.size()) continue;
        return common::Fail("if any flags in the group [" + group + "] are set they must all be set; missing " +
                            detail::BracketList(unset));
    }
    for (const auto& [group, members] : exclusive) {
        auto set = NamesWhere(members, true);
        if (set.size() <= 1) continue;
        return common::Fail("if any flags in the group [" + group + "] are set none of the others can be; " +
                            detail::BracketList(set) + " were all set");
    }
    return common::Ok();
}

// The first failing step returns its error and the later ones do not run. The streams are stored
// on the root first, so IO() gives run steps the ones passed in here.
Status Parser::Execute(Command& root, const Args& argv, const Streams& io) {
    root.io_ = io;
    root.EnsureBuiltins();
    FindResult found = Find(root, argv);
    TRY(found.status);
    Command& cmd = *found.cmd;

    // Written before the flags are parsed, so the notice appears even if parsing then fails.
    if (!cmd.deprecated.empty())
        io.err("Command " + text::Quote(cmd.Name()) + " is deprecated, " + cmd.deprecated + "\n");

    // The command's own help and version flags must exist before ParseFlags collects the accepted
    // flags.
    cmd.EnsureBuiltins();
    std::string notices;
    TRY_ASSIGN(auto args, ParseFlags(cmd, found.args, notices));
    // Needs the parsed values and `changed`, so it follows parsing; it precedes the pre-run and
    // run steps, which may take long.
    HideSecrets(cmd.AllFlags(), root.processArgs_);
    if (!notices.empty()) io.err(notices);

    // Help is handled before version and before the argument and flag rules, so it works without
    // required flags or arguments.
    if (cmd.helpValue_) {
        io.out(cmd.HelpText());
        return common::Ok();
    }
    if (!cmd.version.empty() && cmd.versionValue_) {
        io.out(cmd.Name() + " version " + cmd.version + "\n");
        return common::Ok();
    }
    if (!cmd.Runnable()) {  // a command that only groups others shows its help
        io.out(cmd.HelpText());
        return common::Ok();
    }
    if (cmd.args) TRY(cmd.args(cmd, args));
    // Runs before the flag rules because flags may be bound from the environment in this step; a
    // flag set that way satisfies a required rule and counts in its groups.
    TRY(cmd.PersistentPreRun(cmd, args));
    TRY(ValidateRequired(cmd));
    TRY(ValidateGroups(cmd));
    return cmd.Run(args);
}

// Not the same as having no rule: under a root with sub-commands, a set rule also turns off the
// unknown-command check in Find.
ArgsRule ArbitraryArgs() {
    return [](const Command&, const Args&) -> Status { return common::Ok(); };
}

// Uses the wording of the default rule but adds no suggestions, and it names only the first extra
// word.
ArgsRule NoArgs() {
    return [](const Command& cmd, const Args& args) -> Status {
        if (args.empty()) return common::Ok();
        return common::Fail("unknown command " + text::Quote(args[0]) + " for " + text::Quote(cmd.CommandPath()));
    };
}

// `n` is captured by value, since the returned rule is called long after this function has ended.
ArgsRule MinimumNArgs(int n) {
    return [n](const Command&, const Args& args) -> Status {
        if (static_cast<int>(args.size()) >= n) return common::Ok();
        return common::Fail("requires at least " + std::to_string(n) + " arg(s), only received " +
                            std::to_string(args.size()));
    };
}

ArgsRule MaximumNArgs(int n) {
    return [n](const Command&, const Args& args) -> Status {
        if (static_cast<int>(args.size()) <= n) return common::Ok();
        return common::Fail("accepts at most " + std::to_string(n) + " arg(s), received " +
                            std::to_string(args.size()));
    };
}

// The count is cast to int so that both sides of the comparison are signed. With n = 2, one
// argument gives "accepts 2 arg(s), received 1".
ArgsRule ExactArgs(int n) {
    return [n](const Command&, const Args& args) -> Status {
        if (static_cast<int>(args.size()) == n) return common::Ok();
        return common::Fail("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    };
}

}  // namespace cli

#pragma once
// A small command-line framework: commands with sub-commands and aliases,
// typed flags (local and persistent), flag groups, argument rules, generated
// help and the parser's exact messages. It knows no command: the application
// builds the root and attaches the commands that their modules make.
//
// For command modules:
// - A run step returns an error value; the entry point prints it once as
//   "ERROR: %s" (exit 255). No usage is printed after an error.
// - A command is a type derived from Command: it holds its flags' values as
//   members and overrides Run, its run step. A command that only groups
//   others returns false from Runnable: chosen, it shows its help and its
//   Run is never called.
//   Commands are neither copied nor moved, so the flags' pointers stay valid.
// - A pre-run step (the root's) overrides PersistentPreRun; it runs before
//   the run step of the command chosen below it.
// - Global flags: the application's root owns their values and gives them
//   to the commands that read them (flags::Globals).
// - Flags given on the command line or bound from the environment have
//   `changed` set; required flags and groups are checked after the binding.
// - A tree is executed once: flag values and `changed` are not reset.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/output.hpp"

namespace cli {

using common::Result;
using common::Status;
using Args = std::vector<std::string>;

enum class FlagKind { Bool, String, Int16, StringArray };

// The part of a flag's value that is secret (a part of `value`), or none.
using SecretPart = std::function<std::optional<std::string_view>(std::string_view value)>;
// For a flag whose whole value is a secret (a token).
std::optional<std::string_view> WholeValue(std::string_view value);

// One flag bound to a variable owned by the command's module.
struct Flag {
    std::string name;
    char shorthand = 0;  // 0: none
    FlagKind kind = FlagKind::Bool;
    std::string usage;
    std::string defValue;    // default in text form ("false", "5", "default", "[]")
    std::string deprecated;  // non-empty: deprecated with this text (not listed, notice when given)
    bool hidden = false;
    bool changed = false;  // given on the command line or bound from the environment
    // Set for a string flag that carries a secret: once parsed, the secret's
    // bytes are overwritten in the process's argument memory (see
    // Command::SetProcessArgs), so the process list does not show them.
    SecretPart secret;

    bool* boolTarget = nullptr;
    std::string* stringTarget = nullptr;
    int16_t* int16Target = nullptr;
    std::vector<std::string>* arrayTarget = nullptr;

    // Parses and stores one value ("invalid argument ..." is built by the caller
    // from the returned reason). A list flag appends.
    Status Set(std::string_view value);
    std::string TypeName() const;  // "", "string", "int16", "stringArray"
};

class FlagSet {
public:
    Flag& Bool(bool* target, std::string name, char shorthand, bool def, std::string usage);
    Flag& String(std::string* target, std::string name, char shorthand, std::string def, std::string usage);
    Flag& Int16(int16_t* target, std::string name, char shorthand, int16_t def, std::string usage);
    Flag& StringArray(std::vector<std::string>* target, std::string name, char shorthand, std::string usage);

    Flag* Lookup(std::string_view name) const;
    Flag* LookupShort(char c) const;
    const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

private:
    Flag& Add(std::unique_ptr<Flag> f);
    std::vector<std::unique_ptr<Flag>> flags_;
};

class Command;
using ArgsRule = std::function<Status(const Command&, const Args&)>;

// Argument rules with the parser's messages.
ArgsRule ArbitraryArgs();
ArgsRule NoArgs();  // "unknown command %q for %q"
ArgsRule MinimumNArgs(int n);
ArgsRule MaximumNArgs(int n);
ArgsRule ExactArgs(int n);

// Where the framework writes help, usage and notices: the program's one
// output channel (the process's streams by default).
using common::StdStreams;
using common::Streams;

// Overwrites with 'x' the secret part of every given secret flag's value
// wherever one of `args` carries that value: as the whole word or at the end
// of a flag word ("--token=V", "-tV"). The parsed values are copies and keep
// working; only what the process list shows changes. Values bound from the
// environment are in no argument and stay as they are.
void HideSecrets(const std::vector<Flag*>& flags, std::span<char* const> args);

// Sets a flag from one value exactly as the command line does: the kind's
// parsing and checks ("invalid argument %q for %q flag: %v" on rejection),
// and the flag then counts as given. Prints no deprecation notice.
Status SetFlag(Flag& flag, std::string_view value);

// The error a run step returns after it has already shown the user what went
// wrong (the root's usage after a bare invocation): the entry point exits
// with status 255 and prints no "ERROR:" line.
common::Error SilentError();

class Command {
public:
    Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    virtual ~Command() = default;

    std::string use;  // "list [PRODUCT_ID]": first word is the name
    std::string shortHelp;
    std::string longHelp;
    std::string example;
    std::string version;     // root only
    std::string deprecated;  // non-empty: deprecated command with this text
    std::vector<std::string> aliases;
    bool hidden = false;
    ArgsRule args;  // none: arbitrary arguments

    std::string Name() const;
    std::string CommandPath() const;
    Command* Parent() const { return parent_; }
    const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
    Command& AddCommand(std::unique_ptr<Command> child);

    FlagSet& Flags() { return local_; }                 // own, not inherited
    FlagSet& PersistentFlags() { return persistent_; }  // own, inherited by sub-commands
    const FlagSet& Flags() const { return local_; }
    const FlagSet& PersistentFlags() const { return persistent_; }

    // Every flag the command accepts: own local and persistent flags, the
    // persistent flags of its ancestors, the built-in help (and version) flag.
    std::vector<Flag*> AllFlags();
    Flag* FindFlag(std::string_view name);

    void MarkFlagRequired(const std::string& name);
    void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
    void MarkFlagsRequiredTogether(std::vector<std::string> names);

    // Parses `argv` (without the program name) from this command (the root),
    // runs the chosen command and returns its error. Help, version and usage
    // are written to `io`.
    Status Execute(const Args& argv, const Streams& io = StdStreams());

    // Root only: the process's own argument memory behind the Args given to
    // Execute (argv without the program name). Once the flags are parsed, the
    // bytes of secret values are overwritten there.
    void SetProcessArgs(std::span<char* const> argv) { processArgs_ = argv; }

    std::string HelpText();  // long text, blank line, usage
    std::string UsageText();

    // The streams of the running Execute (held by the root); the real ones otherwise.
    // Run steps write help and usage here so that tests can capture them.
    const Streams& IO() const;
    Command& Root();

    // False for a command that only groups others.
    virtual bool Runnable() const { return true; }
    // Listed in help and suggested: neither hidden nor deprecated, not `help`.
    bool IsAvailable() const;
    bool HasAvailableSubCommands() const;

    // Filled by the framework: the flag groups in declaration order.
    struct Group {
        std::vector<std::string> names;
        bool exclusive;
    };
    const std::vector<Group>& Groups() const { return groups_; }
    const std::vector<std::string>& RequiredFlags() const { return required_; }

protected:
    // The command's step, once its arguments, the pre-run step and the flag
    // rules have passed.
    virtual Status Run(const Args& given) = 0;
    // Runs before the run step of `chosen`, a command at or below this one.
    // Without an override, the nearest ancestor's step runs (none: nothing).
    virtual Status PersistentPreRun(Command& chosen, const Args& given);

private:
    Command* parent_ = nullptr;
    std::vector<std::unique_ptr<Command>> children_;
    FlagSet local_;
    FlagSet persistent_;
    std::vector<Group> groups_;
    std::vector<std::string> required_;
    // Built-in flags, added when the command is executed.
    bool helpValue_ = false;
    bool versionValue_ = false;
    FlagSet builtin_;
    bool builtinsReady_ = false;
    Command* helpCommand_ = nullptr;       // root only: the built-in help sub-command
    Streams io_ = StdStreams();            // root only: set by Execute
    std::span<char* const> processArgs_;   // root only
    void EnsureBuiltins();                 // help/version flags here, help command on the root
    std::vector<Flag*> FlagsForFind();     // accepted flags except the built-in ones
    std::vector<Flag*> LocalListed();      // own flags, shown under "Flags:"
    std::vector<Flag*> InheritedListed();  // ancestors' persistent flags, "Global Flags:"
    friend class Parser;
};

}  // namespace cli

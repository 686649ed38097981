// The command tree: names, paths, accepted flags, rules and built-ins.

#include <algorithm>
#include <map>

#include "cli/internal.hpp"

namespace cli {

// The first word of `use`: "help [command]" gives "help".
std::string Command::Name() const {
    auto sp = use.find(' ');
    return sp == std::string::npos ? use : use.substr(0, sp);
}

// Builds the path from the root down, so the built-in help under "quarn" gives "quarn help".
std::string Command::CommandPath() const { return parent_ ? parent_->CommandPath() + " " + Name() : Name(); }

// Takes ownership of the child. The returned reference stays valid as more children are added,
// since the list holds pointers and the commands themselves do not move.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

Command& Command::Root() {
    Command* c = this;
    while (c->parent_) c = c->parent_;
    return *c;
}

// Only the root's streams are read, so every command in a tree writes to the same pair, whatever
// its own io_ holds.
const Streams& Command::IO() const {
    const Command* c = this;
    while (c->parent_) c = c->parent_;
    return c->io_;
}

// The built-in help is left out by identity, not by name. A command that cannot run itself still
// counts if some descendant is available; the two methods call each other down the tree to find
// out.
bool Command::IsAvailable() const {
    if (!deprecated.empty() || hidden) return false;
    if (parent_ && parent_->helpCommand_ == this) return false;
    return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
    return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailable(); });
}

namespace {

// The built-in `help`: shows the help of the command named by the arguments
// (hidden ones included).
class HelpCommand : public Command {
public:
    explicit HelpCommand(const std::string& rootName) {
        use = "help [command]";
        shortHelp = "Help about any command";
        longHelp = "Help provides help for any command in the application.\nSimply type " + rootName +
                   " help [path to command] for full details.";
    }

private:
    Status Run(const Args& topic) override {
        Command& root = Root();
        FindResult found = Parser::Find(root, topic);
        if (!found.status) {
            // An unknown topic is reported on the error stream, yet the command returns Ok and so
            // does not count as a failure.
            IO().err("Unknown help topic " + detail::BackquoteList(topic) + "\n");
            IO().err(root.UsageText());
            return common::Ok();
        }
        IO().out(found.cmd->HelpText());
        return common::Ok();
    }
};

}  // namespace

void Command::EnsureBuiltins() {
    Command& root = Root();
    // Checked on each call and for the root, whichever command the call came through. A root
    // without children gets no help command, but can still get one later, once it has some.
    if (!root.helpCommand_ && !root.children_.empty()) {
        root.helpCommand_ = &root.AddCommand(std::make_unique<HelpCommand>(root.Name()));
    }
    if (builtinsReady_) return;
    builtinsReady_ = true;
    // A command's own flag may already use the letter; the built-in then has none.
    auto freeShort = [this](char c) {
        // Inherited persistent flags count as well: a root flag using 'h' leaves --help without a
        // letter on the commands below it. Zero stands for no letter.
        for (Flag* f : FlagsForFind())
            if (f->shorthand == c) return char{0};
        return c;
    };
    if (!FindFlag("help")) builtin_.Bool(&helpValue_, "help", freeShort('h'), false, "help for " + Name());
    if (!version.empty() && !FindFlag("version"))
        builtin_.Bool(&versionValue_, "version", freeShort('v'), false, "version for " + Name());
}

// The order sets the precedence: own local flags, own persistent ones, then those of each ancestor
// from the nearest up. The first flag of a name wins and hides later ones. Built-ins are left out,
// and AllFlags adds them last.
std::vector<Flag*> Command::FlagsForFind() {
    std::vector<Flag*> out;
    auto add = [&out](const FlagSet& set) {
        for (const auto& f : set.All())
            if (std::none_of(out.begin(), out.end(), [&](Flag* o) { return o->name == f->name; }))
                out.push_back(f.get());
    };
    add(local_);
    add(persistent_);
    for (Command* p = parent_; p; p = p->parent_) add(p->persistent_);
    return out;
}

std::vector<Flag*> Command::AllFlags() {
    std::vector<Flag*> out = FlagsForFind();
    for (const auto& f : builtin_.All())
        if (std::none_of(out.begin(), out.end(), [&](Flag* o) { return o->name == f->name; })) out.push_back(f.get());
    return out;
}

Flag* Command::FindFlag(std::string_view name) {
    for (Flag* f : AllFlags())
        if (f->name == name) return f;
    return nullptr;
}

// Climbs to the nearest ancestor that overrides this step, passing the chosen command along
// unchanged; with no override anywhere the result is Ok.
Status Command::PersistentPreRun(Command& chosen, const Args& given) {
    return parent_ ? parent_->PersistentPreRun(chosen, given) : common::Ok();
}

std::vector<Flag*> Command::LocalListed() {
    std::vector<Flag*> out;
    for (const FlagSet* set : {&local_, &persistent_, &builtin_})
        for (const auto& f : set->All())
            if (detail::IsListed(*f)) out.push_back(f.get());
    return out;
}

std::vector<Flag*> Command::InheritedListed() {
    std::vector<Flag*> out;
    for (Command* p = parent_; p; p = p->parent_)
        for (const auto& f : p->persistent_.All()) {
            // A flag of the same name closer to the command shadows it.
            Flag* accepted = FindFlag(f->name);
            // If a command has its own "output" flag, FindFlag returns that one, the pointers
            // differ, and the parent's "output" is not listed as inherited.
            if (accepted == f.get() && detail::IsListed(*f) && std::find(out.begin(), out.end(), accepted) == out.end())
                out.push_back(accepted);
        }
    return out;
}

// Marking a name twice keeps one entry. The name is not looked up here, so the flag need not exist
// yet.
void Command::MarkFlagRequired(const std::string& name) {
    if (std::find(required_.begin(), required_.end(), name) == required_.end()) required_.push_back(name);
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
    // The bool tells the two kinds of group apart: true for flags that exclude each other, false
    // for flags that must come together.
    groups_.push_back(Group{std::move(names), true});
}

void Command::MarkFlagsRequiredTogether(std::vector<std::string> names) {
    groups_.push_back(Group{std::move(names), false});
}

Status Command::Execute(const Args& argv, const Streams& io) { return Parser::Execute(*this, argv, io); }

// Compares addresses, so another command that happens to be named "help" does not match; the root,
// having no parent, gives false.
bool Parser::IsHelpCommand(const Command& cmd) { return cmd.parent_ && cmd.parent_->helpCommand_ == &cmd; }

}  // namespace cli

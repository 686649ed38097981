// Generated help and usage text.

#include <algorithm>

#include "cli/internal.hpp"
#include "common/strings.hpp"
#include "text/escape.hpp"

namespace cli {
namespace {

// Sub-command names are padded to at least this width.
constexpr size_t kMinNamePadding = 11;

// Takes only the end position from TrimSpace, so leading blanks stay: "  a \n" becomes "  a". The
// flag lists need this to keep the indentation of their first line.
std::string TrimRight(const std::string& s) {
    std::string_view t = common::TrimSpace(s);
    if (t.empty()) return "";
    return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

// Longer text is returned whole, never cut.
std::string PadRight(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Decides whether help leaves out the "(default ...)" note. It compares the text form, so the
// literals here must match what the FlagSet methods store in `defValue`.
bool IsZeroDefault(const Flag& f) {
    switch (f.kind) {
        case FlagKind::Bool:
            return f.defValue == "false";
        case FlagKind::String:
            return f.defValue.empty();
        case FlagKind::Int16:
            return f.defValue == "0";
        case FlagKind::StringArray:
            return f.defValue == "[]";
    }
    return true;
}

}  // namespace

namespace detail {

// Works in two passes, since the help column is known only after the longest left part has been
// measured. The list is taken by value, so sorting leaves the caller's order alone.
std::string FlagUsages(std::vector<Flag*> flags) {
    std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
    std::vector<std::pair<std::string, std::string>> lines;
    size_t width = 0;
    for (Flag* f : flags) {
        // Both forms put eight characters before the name, so long names line up with or without a
        // shorthand.
        std::string left = f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
        if (!f->TypeName().empty()) left += " " + f->TypeName();
        std::string usage = f->usage;
        if (!IsZeroDefault(*f))
            usage += f->kind == FlagKind::String ? " (default " + text::Quote(f->defValue) + ")"
                                                 : " (default " + f->defValue + ")";
        width = std::max(width, left.size());
        lines.emplace_back(std::move(left), std::move(usage));
    }
    std::string out;
    for (auto& [left, usage] : lines) {
        // Continuation lines of a multi-line help text start in the help column.
        std::string indented = common::Join(common::Split(usage, "\n"), "\n" + std::string(width + 3, ' '));
        out += left;
        // With a width of 20, a left part of 20 gets 3 blanks and one of 14 gets 9; both help
        // texts start at column 23.
        out.append(width - left.size() + 3, ' ');
        out += indented;
        out += '\n';
    }
    return out;
}

}  // namespace detail

std::string Command::HelpText() {
    EnsureBuiltins();
    std::string text = TrimRight(longHelp.empty() ? shortHelp : longHelp);
    std::string out;
    if (!text.empty()) out = text + "\n\n";
    // A command that neither runs nor has children shows its text alone.
    if (Runnable() || !children_.empty()) out += UsageText();
    return out;
}

// The built-in flags are ensured first so that they appear in the lists below, also when a run
// step asks for this text.
std::string Command::UsageText() {
    EnsureBuiltins();
    std::string s = "Usage:";
    if (Runnable()) {
        std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
        // The root's use line never gets " [flags]".
        auto all = AllFlags();
        bool hasFlags =
            std::any_of(all.begin(), all.end(), [](Flag* f) { return !f->hidden && f->deprecated.empty(); });
        // A use line that already places "[flags]" itself is not given a second one.
        if (parent_ && hasFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
        s += "\n  " + line;
    }
    const bool subs = HasAvailableSubCommands();
    // A runnable command with sub-commands gets both usage lines.
    if (subs) s += "\n  " + CommandPath() + " [command]";
    if (!aliases.empty()) {
        std::vector<std::string> names{Name()};
        names.insert(names.end(), aliases.begin(), aliases.end());
        s += "\n\nAliases:\n  " + common::Join(names, ", ");
    }
    if (!example.empty()) s += "\n\nExamples:\n" + example;
    if (subs) {
        size_t pad = kMinNamePadding;
        std::vector<Command*> sorted;
        for (const auto& c : children_) {
            pad = std::max(pad, c->Name().size());  // hidden and deprecated ones count too
            sorted.push_back(c.get());
        }
        // Sorts separate pointers, so `children_` keeps the order in which the commands were
        // added.
        std::stable_sort(sorted.begin(), sorted.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
        s += "\n\nAvailable Commands:";
        // The built-in help command is let in by comparison, because IsAvailable excludes it. The
        // pointer is null below the root and matches nothing there.
        for (Command* c : sorted)
            if (c->IsAvailable() || c == helpCommand_) s += "\n  " + PadRight(c->Name(), pad) + " " + c->shortHelp;
    }
    // Trimming drops the list's final newline, which leaves exactly one blank line before the next
    // section.
    if (auto local = LocalListed(); !local.empty()) s += "\n\nFlags:\n" + TrimRight(detail::FlagUsages(local));
    if (auto inherited = InheritedListed(); !inherited.empty())
        s += "\n\nGlobal Flags:\n" + TrimRight(detail::FlagUsages(inherited));
    if (subs) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
    return s + "\n";
}

}  // namespace cli

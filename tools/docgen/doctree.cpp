#include "doctree.hpp"

#include <algorithm>

#include "common/strings.hpp"
#include "enable/cloudprovider.hpp"
#include "flags/flags.hpp"
#include "text/escape.hpp"

namespace docgen {
namespace {

std::string DefaultText(const cli::Flag& f) {
    const std::string& d = f.defValue;
    if (d.empty() || d == "false" || d == "0" || d == "[]") return "";
    return f.kind == cli::FlagKind::String ? text::Quote(d) : d;
}

// The provider's fixed values: the default, detection, and the names
// detection gives (others are the service's, and may change).
std::vector<std::string> ProviderValues() {
    std::vector<std::string> out{"default", "cloud-detect"};
    for (const auto& [cloud, name] : enable::providerMap()) out.push_back(name);
    return out;
}

FlagDoc Document(const cli::Flag& f) {
    // The help and version flags are acted on before the environment is
    // read: their variables change nothing and are not documented.
    bool builtin = f.name == "help" || f.name == "version";
    FlagDoc doc{f.name, f.shorthand, f.TypeName(), f.usage, DefaultText(f), builtin ? "" : flags::EnvName(f.name), {}};
    if (f.name == "provider") doc.values = ProviderValues();
    return doc;
}

bool Listed(const cli::Flag& f) { return !f.hidden && f.deprecated.empty(); }

void SortByName(std::vector<FlagDoc>& flags) {
    std::sort(flags.begin(), flags.end(), [](const FlagDoc& a, const FlagDoc& b) { return a.name < b.name; });
}

// Every listed flag `cmd` accepts that is not one of `global`.
std::vector<FlagDoc> OwnFlags(cli::Command& cmd, const std::vector<FlagDoc>& global) {
    std::vector<FlagDoc> out;
    for (cli::Flag* f : cmd.AllFlags()) {
        if (!Listed(*f) || f->name == "help") continue;
        bool inherited = std::any_of(global.begin(), global.end(), [&](const FlagDoc& g) { return g.name == f->name; });
        if (!inherited) out.push_back(Document(*f));
    }
    SortByName(out);
    return out;
}

CommandDoc DescribeCommand(cli::Command& cmd, const std::vector<FlagDoc>& global) {
    CommandDoc doc;
    doc.name = cmd.Name();
    doc.aliases = cmd.aliases;
    auto words = common::Split(cmd.use, " ");
    for (size_t i = 1; i < words.size(); ++i)
        if (!words[i].empty()) doc.args.push_back(words[i]);
    // disable's use line names no arguments, and its help stays as the
    // command defines it; the documents name the product IDs it takes.
    if (doc.name == "disable" && doc.args.empty()) {
        doc.args.push_back("PRODUCT_ID...");
        doc.takesRecordedProducts = true;
    }
    doc.shortHelp = cmd.shortHelp;
    doc.longHelp = cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp;
    doc.example = cmd.example;
    doc.deprecated = cmd.deprecated;
    doc.hidden = cmd.hidden;
    doc.flags = OwnFlags(cmd, global);
    for (cli::Flag* f : cmd.AllFlags())
        if (Listed(*f)) doc.accepted.push_back(Document(*f));
    SortByName(doc.accepted);
    return doc;
}

}  // namespace

bool CommandDoc::ArgIsFile(size_t index) const {
    return index < args.size() && (args[index] == "FILE" || args[index] == "<FILE>");
}

DocTree Describe(cli::Command& root) {
    // Help text is what creates the built-in help command and flags.
    root.HelpText();
    for (const auto& child : root.Commands()) child->HelpText();

    DocTree tree;
    tree.program = root.Name();
    tree.version = root.version;
    tree.shortHelp = root.shortHelp;
    tree.longHelp = root.longHelp.empty() ? root.shortHelp : root.longHelp;
    for (cli::Flag* f : root.AllFlags())
        if (Listed(*f)) tree.globalFlags.push_back(Document(*f));
    SortByName(tree.globalFlags);
    for (const auto& child : root.Commands()) tree.commands.push_back(DescribeCommand(*child, tree.globalFlags));
    std::sort(tree.commands.begin(), tree.commands.end(),
              [](const CommandDoc& a, const CommandDoc& b) { return a.name < b.name; });
    return tree;
}

}  // namespace docgen

// docgen: writes quarn(8) and the bash completion from the command tree that
// the program builds, so that help, manual and completion never drift apart.
// Run by the build:
//   quarn_docgen --readme README.md --man OUT.1 --completion OUT

#include <fstream>
#include <sstream>
#include <string>

#include "app/root.hpp"
#include "app/systemhost.hpp"
#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/output.hpp"
#include "common/try.hpp"
#include "completion.hpp"
#include "doctree.hpp"
#include "manpage.hpp"

namespace {

using common::Result;
using common::Status;

// The program's command tree, built as the program builds it (the commands
// keep a reference to the host, so it lives as long as the process).
std::unique_ptr<cli::Command> BuildRoot() {
    static const host::Host kHost = app::SystemHost();
    return app::NewRootCommand(kHost);
}

struct Options {
    std::string readme;
    std::string man;
    std::string completion;
};

Result<Options> ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--readme")
            o.readme = argv[i + 1];
        else if (key == "--man")
            o.man = argv[i + 1];
        else if (key == "--completion")
            o.completion = argv[i + 1];
        else
            return common::Fail("unknown option " + key);
    }
    if (argc % 2 != 1 || o.readme.empty() || o.man.empty() || o.completion.empty())
        return common::Fail("usage: quarn_docgen --readme README.md --man OUT.1 --completion OUT");
    return o;
}

Result<std::string> ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return common::Fail("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Status WriteText(const std::string& path, const std::string& text) {
    TRY_ASSIGN(auto file, common::AtomicFile::Create(path, 0644));
    TRY(file.Write(text));
    return file.Commit();
}

Status Run(int argc, char** argv) {
    TRY_ASSIGN(auto opts, ParseOptions(argc, argv));
    TRY_ASSIGN(auto readme, ReadText(opts.readme));
    std::string limits = docgen::MarkdownSection(readme, "Limits");
    if (limits.empty()) return common::Fail(opts.readme + " has no \"## Limits\" section");

    auto root = BuildRoot();
    docgen::DocTree tree = docgen::Describe(*root);
    TRY(WriteText(opts.man, docgen::ManPage(tree, limits)));
    return WriteText(opts.completion, docgen::BashCompletion(tree));
}

}  // namespace

int main(int argc, char** argv) {
    auto st = Run(argc, argv);
    if (st) return 0;
    common::Err("ERROR: " + st.error().Message() + "\n");
    return 1;
}

// The root command and the program's entry point.

#include "app/root.hpp"

#include <sys/stat.h>
#include <cerrno>

#include "app/systemhost.hpp"
#include "debug/debug.hpp"
#include "disable/disable.hpp"
#include "download/download.hpp"
#include "enable/enable.hpp"
#include "flags/flags.hpp"
#include "flags/global.hpp"
#include "flags/version.hpp"
#include "list/list.hpp"
#include "login/login.hpp"
#include "noauthlogin/noauthlogin.hpp"
#include "refresh/refresh.hpp"
#include "upload/upload.hpp"

namespace app {
namespace {

using cli::Args;
using cli::Command;
using common::Status;

constexpr const char* kLong =
    "ULVAR Quarn Client\n\n"
    "The quarn client manages access to ULVAR Quarn repositories and products.\n\n"
    "AUTOMATIC REFRESH:\n"
    "The quarn client includes a systemd timer that automatically refreshes enabled\n"
    "products every 7 days to keep repository configurations up-to-date. See:\n"
    "'quarn help refresh' for details.";

// Writes the two-line warning unless `path` does not exist.
void WarnOldRepoFile(const std::string& path, const common::Streams& io) {
    struct stat st {};
    // Only ENOENT counts as absent. Another failure, such as EACCES, does not show that the file
    // is gone, so the warning is still written.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return;
    io.out("WARN: Found quarn repo config file from older versions: " + path +
           "\nWARN: This may result in duplicate repositories.\n\n");
}

// The root: the global flags' values, the pre-run step and the sub-commands
// in their fixed order.
class RootCommand : public Command {
public:
    explicit RootCommand(const host::Host& h) : h_(h) {
        use = "quarn";
        shortHelp = "ULVAR Quarn Client";
        longHelp = kLong;
        version = flags::Version;
        // The flags are registered before any sub-command is built; `list` is then handed the same
        // globals_ object, which holds no parsed values until Execute runs.
        globals_.AddTo(*this);

        AddCommand(login::GetCommand(h));
        AddCommand(noauthlogin::GetCommand(h));
        AddCommand(list::GetCommand(h, globals_));
        // `enable` supplies several commands at once; each is moved out of the returned list, so
        // the tree becomes its owner.
        for (auto& c : enable::GetCommands(h)) AddCommand(std::move(c));
        AddCommand(disable::GetCommand(h));
        AddCommand(refresh::GetCommand(h));
        AddCommand(upload::GetCommand(h));
        AddCommand(download::GetCommand(h));
    }

private:
    // Command's default PersistentPreRun passes the call up to the parent, so a sub-command
    // without its own override ends up here, with `chosen` still naming the command picked. A
    // sub-command that overrides it skips these steps unless it calls its parent's version.
    Status PersistentPreRun(Command& chosen, const Args&) override {
        debug::Init(globals_.Debug());  // as given on the command line, before the environment binding
        WarnOldRepoFile(h_.paths.oldRepoFile, h_.io);
        return flags::SetFlagEnv(chosen);
    }

    // A bare invocation shows the usage and fails.
    Status Run(const Args&) override {
        IO().err(UsageText());
        // The silent error keeps Main from adding an "ERROR:" line under the usage text, while the
        // exit status is still 255.
        return common::Fail(cli::SilentError());
    }

    const host::Host& h_;
    flags::Globals globals_;
};

}  // namespace

std::unique_ptr<Command> NewRootCommand(const host::Host& h) { return std::make_unique<RootCommand>(h); }

int Main(int argc, char** argv) {
    // Declared before `root` and therefore destroyed after it: the tree keeps a reference to the
    // host, not a copy.
    const host::Host h = SystemHost();
    auto root = NewRootCommand(h);
    // A view of the process's own argument strings without the program name: `quarn list --json`
    // has argc 3 and gives two arguments. SetProcessArgs needs these originals, and gets them
    // before Execute starts on the arguments.
    const std::span<char* const> args(argv + 1, static_cast<size_t>(argc - 1));
    root->SetProcessArgs(args);
    auto st = root->Execute(Args(args.begin(), args.end()), h.io);
    if (st) return 0;
    if (!st.error().IsSilent()) h.io.err("ERROR: " + st.error().Message() + "\n");
    return 255;
}

}  // namespace app

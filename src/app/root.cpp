// The root command and the program's entry point.

#include "app/root.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "app/systemhost.hpp"
#include "debug/debug.hpp"
#include "disable/disable.hpp"
#include "download/download.hpp"
#include "enable/enable.hpp"
#include "flags/flags.hpp"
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

// Values of the global flags; owned by the root's pre-run step.
struct GlobalFlags {
    bool debug = false;
    bool json = false;
};

// Writes the two-line warning unless `path` does not exist.
void WarnOldRepoFile(const std::string& path, const common::Streams& io) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return;
    io.out("WARN: Found quarn repo config file from older versions: " + path +
           "\nWARN: This may result in duplicate repositories.\n\n");
}

}  // namespace

std::unique_ptr<Command> NewRootCommand(const host::Host& h) {
    auto root = std::make_unique<Command>();
    root->use = "quarn";
    root->shortHelp = "ULVAR Quarn Client";
    root->longHelp = kLong;
    root->version = flags::Version;

    auto global = std::make_shared<GlobalFlags>();
    root->PersistentFlags().Bool(&global->debug, "debug", 'd', false, "Run in debug mode");
    root->PersistentFlags().Bool(&global->json, "json", 'j', false, "Output in json");

    root->persistentPreRun = [global, &h](Command& cmd, const Args&) -> Status {
        debug::Init(global->debug);  // as given on the command line, before the environment binding
        WarnOldRepoFile(h.paths.oldRepoFile, h.io);
        return flags::SetFlagEnv(cmd);
    };
    root->run = [](Command& cmd, const Args&) -> Status {
        cmd.IO().err(cmd.UsageText());
        return common::Fail(cli::SilentError());
    };

    root->AddCommand(login::GetCommand(h));
    root->AddCommand(noauthlogin::GetCommand(h));
    root->AddCommand(list::GetCommand(h));
    for (auto& c : enable::GetCommands(h)) root->AddCommand(std::move(c));
    root->AddCommand(disable::GetCommand(h));
    root->AddCommand(refresh::GetCommand(h));
    root->AddCommand(upload::GetCommand(h));
    root->AddCommand(download::GetCommand(h));
    return root;
}

int Main(int argc, char** argv) {
    const host::Host h = SystemHost();
    auto root = NewRootCommand(h);
    const std::span<char* const> args(argv + 1, static_cast<size_t>(argc - 1));
    root->SetProcessArgs(args);
    auto st = root->Execute(Args(args.begin(), args.end()), h.io);
    if (st) return 0;
    if (!st.error().IsSilent()) h.io.err("ERROR: " + st.error().Message() + "\n");
    return 255;
}

}  // namespace app

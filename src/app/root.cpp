// The root command and the program's entry point.

#include "app/root.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "common/output.hpp"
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

namespace cli {
namespace {

// Written by older client versions; its repositories would duplicate ours.
constexpr const char* kOldRepoFile = "/etc/yum.repos.d/quarn.repo";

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

}  // namespace

namespace detail {

void WarnOldRepoFile(const std::string& path, const Streams& io) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return;
    io.out("WARN: Found quarn repo config file from older versions: " + path +
           "\nWARN: This may result in duplicate repositories.\n\n");
}

std::unique_ptr<Command> NewRootCommand(const std::string& oldRepoFile) {
    auto root = std::make_unique<Command>();
    root->use = "quarn";
    root->shortHelp = "ULVAR Quarn Client";
    root->longHelp = kLong;
    root->version = flags::Version;

    auto global = std::make_shared<GlobalFlags>();
    root->PersistentFlags().Bool(&global->debug, "debug", 'd', false, "Run in debug mode");
    root->PersistentFlags().Bool(&global->json, "json", 'j', false, "Output in json");

    root->persistentPreRun = [global, oldRepoFile](Command& cmd, const Args&) -> Status {
        debug::Init(global->debug);  // as given on the command line, before the environment binding
        WarnOldRepoFile(oldRepoFile, cmd.IO());
        return flags::SetFlagEnv(cmd);
    };
    root->run = [](Command& cmd, const Args&) -> Status {
        cmd.IO().err(cmd.UsageText());
        return common::Fail(SilentError());
    };

    root->AddCommand(login::GetCommand());
    root->AddCommand(noauthlogin::GetCommand());
    root->AddCommand(list::GetCommand());
    for (auto& c : enable::GetCommands()) root->AddCommand(std::move(c));
    root->AddCommand(disable::GetCommand());
    root->AddCommand(refresh::GetCommand());
    root->AddCommand(upload::GetCommand());
    root->AddCommand(download::GetCommand());
    return root;
}

}  // namespace detail

std::unique_ptr<Command> NewRootCommand() { return detail::NewRootCommand(kOldRepoFile); }

int Main(const Args& argv) {
    auto root = NewRootCommand();
    auto st = root->Execute(argv);
    if (st) return 0;
    if (!IsSilent(st.error())) common::Err("ERROR: " + st.error().Message() + "\n");
    return 255;
}

}  // namespace cli

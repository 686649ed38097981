#include "noauthlogin/noauthlogin.hpp"

#include <sys/stat.h>

#include "clientconfig/clientconfig.hpp"
#include "common/account.hpp"
#include "common/output.hpp"

namespace noauthlogin {
namespace {

struct Options {
    std::string server;
    bool force = false;
};

}  // namespace

common::Status noauthLoginAt(const std::string& server, bool force, const std::string& dir,
                             const std::string& path) {
    struct stat st {};
    if (!force && ::stat(path.c_str(), &st) == 0)
        return common::Fail("ulvar client configuration exists, use -f to override existing configuration");
    // Nothing of an earlier configuration is kept: no credentials, no products.
    clientconfig::ClientConfig cfg;
    cfg.Server = server;
    if (auto st2 = cfg.PersistTo(dir, path); !st2) return st2;
    common::Out("Connected to " + server + " (no authentication)\n");
    return common::Ok();
}

common::Status noauthLogin(const std::string& server, bool force) {
    if (auto st = common::RequireRoot(); !st) return st;
    return noauthLoginAt(server, force, clientconfig::kConfigDir, clientconfig::kConfigPath);
}

std::unique_ptr<cli::Command> GetCommand() {
    auto opts = std::make_shared<Options>();
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "noauth-login";
    cmd->shortHelp = "Connect to Quarn without authentication";
    cmd->longHelp = "Connect this host to the ULVAR Quarn Service without user authentication (for public repositories)";
    cmd->hidden = true;
    cmd->args = cli::ArbitraryArgs();  // extra arguments are ignored
    cmd->Flags().String(&opts->server, "server", 's', clientconfig::kDefaultServer, "Server to connect to");
    cmd->Flags().Bool(&opts->force, "force", 'f', false, "Force a re-register");
    cmd->run = [opts](cli::Command&, const cli::Args&) -> common::Status {
        return noauthLogin(opts->server, opts->force);
    };
    return cmd;
}

}  // namespace noauthlogin

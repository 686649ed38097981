#include "noauthlogin/noauthlogin.hpp"

#include <sys/stat.h>

#include "clientconfig/clientconfig.hpp"
#include "common/account.hpp"
#include "url/url.hpp"

namespace noauthlogin {
namespace {

struct Options {
    std::string server;
    bool force = false;
};

}  // namespace

common::Status noauthLogin(const host::Host& h, const std::string& server, bool force) {
    if (auto st = common::RequireRoot(); !st) return st;
    auto lock = host::LockState(h);
    if (!lock) return std::unexpected(lock.error());
    struct stat st {};
    if (!force && ::stat(h.config.File().c_str(), &st) == 0)
        return common::Fail("ulvar client configuration exists, use -f to override existing configuration");
    // Nothing of an earlier configuration is kept: no credentials, no products.
    clientconfig::ClientConfig cfg;
    cfg.Server = server;
    if (auto saved = h.config.Persist(cfg); !saved) return saved;
    h.io.out("Connected to " + url::Redact(server) + " (no authentication)\n");
    return common::Ok();
}

std::unique_ptr<cli::Command> GetCommand(const host::Host& h) {
    auto opts = std::make_shared<Options>();
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "noauth-login";
    cmd->shortHelp = "Connect to Quarn without authentication";
    cmd->longHelp = "Connect this host to the ULVAR Quarn Service without user authentication (for public repositories)";
    cmd->hidden = true;
    cmd->args = cli::ArbitraryArgs();  // extra arguments are ignored
    cmd->Flags().String(&opts->server, "server", 's', clientconfig::kDefaultServer, "Server to connect to").secret =
        url::PasswordIn;
    cmd->Flags().Bool(&opts->force, "force", 'f', false, "Force a re-register");
    cmd->run = [opts, &h](cli::Command&, const cli::Args&) -> common::Status {
        return noauthLogin(h, opts->server, opts->force);
    };
    return cmd;
}

}  // namespace noauthlogin

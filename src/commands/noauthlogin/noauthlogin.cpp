/*
 * Connects the host to a server without a user: under the state lock, noauthLogin replaces the
 * stored record with a new one that holds just the server, and sends no request on the way. The
 * command passes its flags on and journals the run only when it succeeded.
 */
#include "noauthlogin/noauthlogin.hpp"

#include <sys/stat.h>

#include "clientconfig/clientconfig.hpp"
#include "common/account.hpp"
#include "common/try.hpp"
#include "url/url.hpp"

namespace noauthlogin {
namespace {

struct Options {
    std::string server;
    bool force = false;
};

}  // namespace

common::Status noauthLogin(const host::Host& h, const std::string& server, bool force) {
    TRY(common::RequireRoot());
    // Taken before the existence test and held past Persist, so that two runs cannot both find no
    // file and then both write one.
    TRY_ASSIGN(auto lock, host::LockState(h));
    struct stat st {};
    // The file's existence alone is enough to refuse, whatever it holds, while login looks for
    // stored credentials.
    if (!force && ::stat(h.config.File().c_str(), &st) == 0)
        return common::Fail("ulvar client configuration exists, use -f to override existing configuration");
    // Nothing of an earlier configuration is kept: no credentials, no products.
    clientconfig::ClientConfig cfg;
    cfg.Server = server;
    TRY(h.config.Persist(cfg));
    h.io.out("Connected to " + url::Redact(server) + " (no authentication)\n");
    return common::Ok();
}

namespace {

class NoAuthLoginCommand : public cli::Command {
public:
    explicit NoAuthLoginCommand(const host::Host& h) : h_(h) {
        use = "noauth-login";
        shortHelp = "Connect to Quarn without authentication";
        longHelp = "Connect this host to the ULVAR Quarn Service without user authentication (for public repositories)";
        hidden = true;
        args = cli::ArbitraryArgs();  // extra arguments are ignored
        Flags().String(&opts_.server, "server", 's', clientconfig::kDefaultServer, "Server to connect to").secret =
            url::PasswordIn;
        Flags().Bool(&opts_.force, "force", 'f', false, "Force a re-register");
    }

private:
    common::Status Run(const cli::Args&) override {
        // Only a connection made changes the host (and drops every product).
        status::Journal journal;
        const auto start = status::Now();
        auto st = noauthLogin(h_, opts_.server, opts_.force);
        // A refused or failed attempt leaves here, before the journal is filled or handed to
        // RecordStatus.
        if (!st) return st;
        journal.Command("noauth-login", start, status::Now(), st);
        host::RecordStatus(h_, journal);
        return st;
    }

    // Held by reference, so the Host must outlive the command.
    const host::Host& h_;
    Options opts_;
};

}  // namespace

std::unique_ptr<cli::Command> GetCommand(const host::Host& h) { return std::make_unique<NoAuthLoginCommand>(h); }

}  // namespace noauthlogin

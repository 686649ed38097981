/*
 * Logs the host in: RegisterHost loads the stored record, picks a server, proves the given user
 * and token with one request, stores them, then refreshes the enabled products with the same API
 * client. The record is read twice, first without the lock for an early refusal and again under it
 * just before the write, so no lock taken here is held while the service is asked. LoginCommand
 * fills Options from its flags and hands them over.
 */
#include "login/login.hpp"

#include "client/client.hpp"
#include "clientconfig/clientconfig.hpp"
#include "common/account.hpp"
#include "common/try.hpp"
#include "imds/imds.hpp"
#include "refresh/refresh.hpp"
#include "url/url.hpp"

namespace login {
namespace {

// Both halves are needed: a record with a user name but an empty token does not count as a login
// and is replaced without -f.
bool HasCredentials(const clientconfig::ClientConfig& cfg) { return !cfg.UserName.empty() && !cfg.UserToken.empty(); }

// A stored server wins unless the operator forces a new login.
std::string ChooseServer(const clientconfig::ClientConfig& cfg, const Options& opts) {
    // A record written by noauth-login has a server but no credentials, so a plain login gets this
    // far: with A stored and -s B given, the result is A, and B only with -f.
    if (!cfg.Server.empty() && !opts.force) return cfg.Server;
    return opts.server;
}

// One GET of server + "/register" with the given credentials; nothing retried.
common::Status ProveCredentials(client::API& api, const std::string& server, const Options& opts) {
    TRY_ASSIGN(auto req, client::NewRequest("GET", server + "/register"));
    req.SetBasicAuth(opts.user, opts.token);
    TRY(api.DoRequest(req, nullptr));
    return common::Ok();
}

constexpr const char* kCredentialsExist =
    "ulvar client configuration with user credentials exists, use -f to override existing configuration";

// Stores the proven credentials into the record as it is now: another run
// may have changed it while the service was asked.
common::Status StoreCredentials(const host::Host& h, const Options& opts, const std::string& server) {
    // Locked before the load, so that no other run holding this lock can write between the read
    // and Persist.
    TRY_ASSIGN(auto lock, host::LockState(h));
    TRY_ASSIGN(auto cfg, h.config.Load());
    if (!opts.force && HasCredentials(cfg)) return common::Fail(kCredentialsExist);
    // Only these three fields change; products enabled in the meantime come from the fresh load
    // and survive, though Persist replaces the whole file.
    cfg.UserName = opts.user;
    cfg.UserToken = opts.token;
    cfg.Server = server;
    return h.config.Persist(cfg);
}

}  // namespace

common::Status RegisterHost(const host::Host& h, const Options& opts, status::Journal& journal) {
    TRY(common::RequireRoot());

    TRY_ASSIGN(auto cfg, h.config.Load());
    if (!opts.force && HasCredentials(cfg)) return common::Fail(kCredentialsExist);

    const std::string server = ChooseServer(cfg, opts);
    imds::CollectAndSetIMDS();

    auto api = h.newClient();
    // Comes before any write, so rejected credentials leave the stored record as it was.
    TRY(ProveCredentials(*api, server, opts));

    TRY(StoreCredentials(h, opts, server));
    h.io.out("Connected to " + url::Redact(server) + "\n");  // a password in the URL stays off the screen

    // StoreCredentials has dropped its lock by now, which matters because RefreshProduct takes the
    // same one. The login is already stored, so a failed refresh is printed and the command still
    // succeeds.
    if (auto st = refresh::Refresh(h, *api, journal); !st)
        h.io.out("ERROR: Failed to refresh dnf configuration: " + st.error().Message() + "\n");
    return common::Ok();
}

namespace {

class LoginCommand : public cli::Command {
public:
    explicit LoginCommand(const host::Host& h) : h_(h) {
        use = "login";
        aliases = {"register"};
        shortHelp = "Log in to Quarn";
        longHelp = "Log this host into the ULVAR Quarn Service";
        auto& flags = Flags();
        flags.String(&opts_.user, "user", 'u', "", "User ID to use to login");
        flags.String(&opts_.token, "token", 't', "", "User token to use to login").secret = cli::WholeValue;
        flags.String(&opts_.server, "server", 's', clientconfig::kDefaultServer, "Server to connect to").secret =
            url::PasswordIn;
        flags.Bool(&opts_.force, "force", 'f', false, "Force a re-register");
        auto& hostID =
            flags.String(&opts_.hostID, "hostid", 'i', "", "Specify a custom host id, this will be visible in the url");
        hostID.deprecated = "host id is not used anymore";
        hostID.hidden = true;
        MarkFlagRequired("user");
        MarkFlagRequired("token");
    }

private:
    common::Status Run(const cli::Args&) override {
        return host::RunRecorded(h_, "login",
                                 [this](status::Journal& journal) { return RegisterHost(h_, opts_, journal); });
    }

    // Held by reference, so the Host must outlive the command.
    const host::Host& h_;
    Options opts_;
};

}  // namespace

std::unique_ptr<cli::Command> GetCommand(const host::Host& h) { return std::make_unique<LoginCommand>(h); }

}  // namespace login

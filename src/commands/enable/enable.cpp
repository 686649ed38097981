#include "enable/enable.hpp"

#include "common/fs.hpp"
#include "common/output.hpp"
#include "common/strings.hpp"
#include "debug/debug.hpp"
#include "text/escape.hpp"

namespace enable {

using common::Fail;
using common::Status;
using common::Wrapf;

namespace {

constexpr const char* kEnableLong =
    "Enable one or more products by their IDs.\n\n"
    "This command configures quarn repositories and creates repository files in\n"
    "/etc/yum.repos.d/. Use --repo to enable specific repositories within a product.\n\n"
    "Enabled products are automatically refreshed every 7 days by the quarn-refresh\n"
    "systemd timer to keep configurations up-to-date.";

// The flag targets of one command, owned by the command's run step.
struct EnableState {
    clientconfig::EnableOptions opts;
    bool dryRun = false;
    bool yes = false;
    bool noPostScripts = false;
};

PostScriptMode ModeFrom(bool yes, bool noPostScripts) {
    if (yes) return PostScriptMode::Always;
    if (noPostScripts) return PostScriptMode::Never;
    return PostScriptMode::Ask;
}

// A repository ID is one segment of the service path.
Status ValidateRepoID(const std::string& repoID) {
    if (repoID == "." || repoID == ".." || repoID.find('/') != std::string::npos)
        return Fail("invalid repository ID " + text::Quote(repoID) + ": must be a single path element");
    return common::Ok();
}

Status StdoutWriter(std::string_view text) { return common::WriteAll(1, text); }

std::unique_ptr<cli::Command> NewEnableCommand() {
    auto state = std::make_shared<EnableState>();
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "enable PRODUCT_ID...";
    cmd->shortHelp = "Enable products";
    cmd->longHelp = kEnableLong;
    cmd->args = cli::MinimumNArgs(1);
    auto& f = cmd->Flags();
    f.Bool(&state->dryRun, "print", 'p', false, "Prints the dnf configuration to stdout");
    f.Bool(&state->yes, "yes", 'y', false, "Always run post-enable scripts");
    f.Bool(&state->noPostScripts, "no-post-scripts", 0, false, "Don't run post-enable scripts");
    f.String(&state->opts.Provider, "provider", 'P', "default",
             "Set the provider for the dnf configuration, using 'cloud-detect' will automatically try to detect "
             "the cloud provider");
    f.StringArray(&state->opts.RepoIDs, "repo", 'r', "Enable specific repositories by ID");
    f.String(&state->opts.OSInfo.OSID, "osid", 0, "", "Override the os id constraints");
    f.String(&state->opts.OSInfo.OSVersion, "osversion", 0, "", "Override the os version constraints");
    f.String(&state->opts.OSInfo.Arch, "arch", 0, "", "Override the system arch constraints");
    f.StringArray(&state->opts.ServerOpts, "server-opts", 0, "Specify additional server options as url parameters");
    cmd->MarkFlagsMutuallyExclusive({"yes", "no-post-scripts"});
    cmd->run = [state](cli::Command&, const cli::Args& args) -> Status {
        auto& opts = state->opts;
        opts.ProductIDs = args;
        client::Real api;
        auto enabled = Enable(api, opts, state->dryRun, ModeFrom(state->yes, state->noPostScripts));
        if (!enabled) return Wrapf("failed to enable product: ", enabled.error());
        if (state->dryRun) return common::Ok();
        return saveNewProduct(opts.Provider, opts.ProductIDs, opts.OSInfo.OSID, opts.OSInfo.OSVersion,
                              opts.OSInfo.Arch, opts.RepoIDs, opts.ServerOpts);
    };
    return cmd;
}

std::unique_ptr<cli::Command> NewDNFCommand() {
    auto state = std::make_shared<EnableState>();
    // No --provider here, but the record holds the flag's default all the same.
    state->opts.Provider = "default";
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "dnf [PRODUCT_ID...]";
    cmd->shortHelp = "Enable products";
    cmd->deprecated = "Use the enable command instead";
    cmd->args = cli::ArbitraryArgs();
    cmd->Flags().Bool(&state->dryRun, "print", 'p', false, "Prints the dnf configuration to stdout");
    cmd->run = [state](cli::Command&, const cli::Args& args) -> Status {
        auto& opts = state->opts;
        // Without arguments: the bare base path and the old quarn.repo.
        opts.ProductIDs = args.empty() ? std::vector<std::string>{""} : args;
        client::Real api;
        return Enable(api, opts, state->dryRun, PostScriptMode::Ask);
    };
    return cmd;
}

}  // namespace

std::vector<std::unique_ptr<cli::Command>> GetCommands() {
    std::vector<std::unique_ptr<cli::Command>> cmds;
    cmds.push_back(NewEnableCommand());
    cmds.push_back(NewDNFCommand());
    return cmds;
}

Status Enable(client::API& api, clientconfig::EnableOptions& opts, bool dryRun, PostScriptMode mode) {
    return enableWith(api, opts, dryRun, mode, EnableEnv{});
}

Status enableWith(client::API& api, clientconfig::EnableOptions& opts, bool dryRun, PostScriptMode mode,
                  const EnableEnv& env) {
    // Refused before any request: each product names a file, each repository
    // a path segment.
    for (const auto& id : opts.ProductIDs)
        if (auto valid = ValidateProductID(id); !valid) return valid;
    for (const auto& repo : opts.RepoIDs)
        if (auto valid = ValidateRepoID(repo); !valid) return valid;
    // Checked again by getDNFProductMap; here it also comes before the product records.
    if (!opts.RepoIDs.empty() && opts.ProductIDs.size() != 1)
        return Fail("cannot enable specific repos with more than one product specified");

    ScriptMap scripts;
    if (!dryRun && mode != PostScriptMode::Never) {
        auto fetched = getPostEnableScripts(api, opts.ProductIDs);
        if (!fetched) return std::unexpected(fetched.error());
        scripts = std::move(*fetched);
    }

    auto products = getDNFProductMap(api, opts, env.detect);
    if (!products) return std::unexpected(products.error());

    if (auto written = writeDNFRepositoryFiles(env.repoDir, *products, opts, dryRun); !written) return written;
    if (dryRun) return common::Ok();

    LineReader stdinReader(0);
    LineReader& in = env.in ? *env.in : stdinReader;
    Writer out = env.out ? env.out : Writer(StdoutWriter);
    return runPostScripts(env.scriptDir, scripts, out, in, mode);
}

Status saveNewProduct(const std::string& provider, const std::vector<std::string>& productIDs,
                      const std::string& osID, const std::string& osVersion, const std::string& arch,
                      const std::vector<std::string>& repoIDs, const std::vector<std::string>& serverOpts) {
    clientconfig::EnableOptions recorded;
    recorded.Provider = provider;
    recorded.ProductIDs = productIDs;
    recorded.OSInfo = {osID, osVersion, arch};
    recorded.RepoIDs = repoIDs;
    recorded.ServerOpts = serverOpts;
    return saveNewProductTo(clientconfig::kConfigDir, clientconfig::kConfigPath, recorded);
}

Status saveNewProductTo(const std::string& configDir, const std::string& configPath,
                        const clientconfig::EnableOptions& opts) {
    auto cfg = clientconfig::LoadConfigFromFile(configPath);
    if (!cfg) return Wrapf("failed to load config: ", cfg.error());
    clientconfig::EnableOptions entry = opts;
    entry.ProductIDs.clear();  // kept in memory only
    for (const auto& id : opts.ProductIDs) {
        debug::Printf("recording enabled product %s\n", id);
        cfg->EnabledProducts[id] = entry;
    }
    if (auto saved = cfg->PersistTo(configDir, configPath); !saved) return Wrapf("failed to save config: ", saved.error());
    return common::Ok();
}

}  // namespace enable

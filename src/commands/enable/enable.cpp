#include "enable/enable.hpp"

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

// The run step of both commands up to the recording.
Status SelectAndEnable(const host::Host& h, EnableState& state, const std::vector<std::string>& productIDs,
                       PostScriptMode mode) {
    if (auto selected = SelectProducts(state.opts, productIDs); !selected) return selected;
    auto api = h.newClient();
    return Enable(h, *api, state.opts, state.dryRun, mode);
}

std::unique_ptr<cli::Command> NewEnableCommand(const host::Host& h) {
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
    cmd->run = [state, &h](cli::Command&, const cli::Args& args) -> Status {
        auto enabled = SelectAndEnable(h, *state, args, ModeFrom(state->yes, state->noPostScripts));
        if (!enabled) return Wrapf("failed to enable product: ", enabled.error());
        if (state->dryRun) return common::Ok();
        return saveNewProduct(h.config, state->opts);
    };
    return cmd;
}

std::unique_ptr<cli::Command> NewDNFCommand(const host::Host& h) {
    auto state = std::make_shared<EnableState>();
    // No --provider here, but the record holds the flag's default all the same.
    state->opts.Provider = "default";
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "dnf [PRODUCT_ID...]";
    cmd->shortHelp = "Enable products";
    cmd->deprecated = "Use the enable command instead";
    cmd->args = cli::ArbitraryArgs();
    cmd->Flags().Bool(&state->dryRun, "print", 'p', false, "Prints the dnf configuration to stdout");
    cmd->run = [state, &h](cli::Command&, const cli::Args& args) -> Status {
        // Without arguments: the bare base path and the old quarn.repo.
        return SelectAndEnable(h, *state, args.empty() ? std::vector<std::string>{""} : args, PostScriptMode::Ask);
    };
    return cmd;
}

}  // namespace

std::vector<std::unique_ptr<cli::Command>> GetCommands(const host::Host& h) {
    std::vector<std::unique_ptr<cli::Command>> cmds;
    cmds.push_back(NewEnableCommand(h));
    cmds.push_back(NewDNFCommand(h));
    return cmds;
}

Status SelectProducts(clientconfig::EnableOptions& opts, const std::vector<std::string>& productIDs) {
    std::vector<repofile::ProductID> checked;
    for (const auto& id : productIDs) {
        auto valid = repofile::ProductID::Check(id);
        if (!valid) return std::unexpected(valid.error());
        checked.push_back(std::move(*valid));
    }
    for (const auto& repo : opts.RepoIDs)
        if (auto valid = ValidateRepoID(repo); !valid) return valid;
    if (!opts.RepoIDs.empty() && checked.size() != 1)
        return Fail("cannot enable specific repos with more than one product specified");
    opts.ProductIDs = std::move(checked);
    return common::Ok();
}

Status Enable(const host::Host& h, client::API& api, clientconfig::EnableOptions& opts, bool dryRun,
              PostScriptMode mode) {
    ScriptMap scripts;
    if (!dryRun && mode != PostScriptMode::Never) {
        auto fetched = getPostEnableScripts(api, opts.ProductIDs);
        if (!fetched) return std::unexpected(fetched.error());
        scripts = std::move(*fetched);
    }

    auto products = getDNFProductMap(api, opts, h.run);
    if (!products) return std::unexpected(products.error());

    if (auto written = writeDNFRepositoryFiles(h, *products, opts, dryRun); !written) return written;
    if (dryRun) return common::Ok();

    LineReader in(h.in);
    return runPostScripts(h, scripts, in, mode);
}

Status saveNewProduct(const clientconfig::Store& config, const clientconfig::EnableOptions& opts) {
    auto cfg = config.Load();
    if (!cfg) return Wrapf("failed to load config: ", cfg.error());
    clientconfig::EnableOptions entry = opts;
    entry.ProductIDs.clear();  // kept in memory only
    for (const auto& id : opts.ProductIDs) {
        debug::Printf("recording enabled product %s\n", id.Text());
        cfg->EnabledProducts[id.Text()] = entry;
    }
    if (auto saved = config.Persist(*cfg); !saved) return Wrapf("failed to save config: ", saved.error());
    return common::Ok();
}

}  // namespace enable

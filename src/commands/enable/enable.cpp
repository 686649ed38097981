/*
 * Implements two commands that check product IDs, fetch repository definitions from the service,
 * write them as repository files and run post-enable scripts. Both go through SelectAndEnable,
 * which fills the command's own options and hands them to Enable. Those options are shared state:
 * later steps complete them, and the journal and the saved configuration read them afterwards. The
 * state lock is taken separately for writing the files and for recording the products, and is not
 * held while scripts run. A dry run prints the definitions and skips scripts, journal and
 * recording.
 */
#include "enable/enable.hpp"

#include <sys/stat.h>

#include "common/strings.hpp"
#include "common/try.hpp"
#include "debug/debug.hpp"
#include "enable/internal.hpp"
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

// The flag targets of one command, owned by the command.
struct EnableState {
    clientconfig::EnableOptions opts;
    bool dryRun = false;
    bool yes = false;
    bool noPostScripts = false;
};

// The yes flag wins if both are set, a pair that EnableCommand declares mutually exclusive; with
// neither, the operator is asked.
PostScriptMode ModeFrom(bool yes, bool noPostScripts) {
    if (yes) return PostScriptMode::Always;
    if (noPostScripts) return PostScriptMode::Never;
    return PostScriptMode::Ask;
}

// A repository ID is one segment of the service path.
Status ValidateRepoID(const std::string& repoID) {
    // Joining a path resolves "." and "..", and a slash adds a segment, so such an ID would
    // address something other than a repository of the product.
    if (repoID == "." || repoID == ".." || repoID.find('/') != std::string::npos)
        return Fail("invalid repository ID " + text::Quote(repoID) + ": must be a single path element");
    return common::Ok();
}

// Follows symlinks, so a dangling one counts as absent, as does a path whose status cannot be
// read.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Each product of the run with its outcome; only those the host records
// keep an entry in the status.
void JournalProducts(status::Journal& journal, const clientconfig::EnableOptions& opts, const Status& st) {
    // The list is still empty when the selection failed, so such a run journals no product. The
    // empty ID that DNFCommand uses for a call without arguments is skipped.
    for (const auto& id : opts.ProductIDs)
        if (!id.Text().empty()) journal.Product(id.Text(), status::Now(), st);
}

// The run step of both commands up to the recording.
Status SelectAndEnable(const host::Host& h, EnableState& state, const std::vector<std::string>& productIDs,
                       PostScriptMode mode) {
    // Must run first: Enable takes its products from the options, which this fills only after all
    // checks pass. No client is created for refused arguments.
    TRY(SelectProducts(state.opts, productIDs));
    auto api = h.newClient();
    return Enable(h, *api, state.opts, state.dryRun, mode);
}

// The flags write straight into state_, which Run then passes down; the host is held by reference
// and must outlive the command.
class EnableCommand : public cli::Command {
public:
    explicit EnableCommand(const host::Host& h) : h_(h) {
        use = "enable PRODUCT_ID...";
        shortHelp = "Enable products";
        longHelp = kEnableLong;
        args = cli::MinimumNArgs(1);
        auto& f = Flags();
        // The flag set keeps the addresses of members of state_, so the command has to stay where
        // it was built; GetCommands puts it on the heap for good.
        f.Bool(&state_.dryRun, "print", 'p', false, "Prints the dnf configuration to stdout");
        f.Bool(&state_.yes, "yes", 'y', false, "Always run post-enable scripts");
        f.Bool(&state_.noPostScripts, "no-post-scripts", 0, false, "Don't run post-enable scripts");
        f.String(&state_.opts.Provider, "provider", 'P', "default",
                 "Set the provider for the dnf configuration, using 'cloud-detect' will automatically try to detect "
                 "the cloud provider");
        f.StringArray(&state_.opts.RepoIDs, "repo", 'r', "Enable specific repositories by ID");
        f.String(&state_.opts.OSInfo.OSID, "osid", 0, "", "Override the os id constraints");
        f.String(&state_.opts.OSInfo.OSVersion, "osversion", 0, "", "Override the os version constraints");
        f.String(&state_.opts.OSInfo.Arch, "arch", 0, "", "Override the system arch constraints");
        f.StringArray(&state_.opts.ServerOpts, "server-opts", 0, "Specify additional server options as url parameters");
        MarkFlagsMutuallyExclusive({"yes", "no-post-scripts"});
    }

private:
    Status Run(const cli::Args& productIDs) override {
        // A dry run bypasses RunRecorded, so it leaves no journal entry.
        if (state_.dryRun) return EnableAndRecord(productIDs);
        return host::RunRecorded(h_, "enable", [&](status::Journal& journal) {
            auto st = EnableAndRecord(productIDs);
            // Runs after the work because only then does state_.opts hold the checked IDs; each
            // one gets the outcome of the whole run.
            JournalProducts(journal, state_.opts, st);
            return st;
        });
    }

    Status EnableAndRecord(const cli::Args& productIDs) {
        // A failure at any step, post-enable scripts included, returns before RecordEnabled, so
        // the configuration is saved only for a run that got through.
        auto enabled = SelectAndEnable(h_, state_, productIDs, ModeFrom(state_.yes, state_.noPostScripts));
        if (!enabled) return Wrapf("failed to enable product: ", enabled.error());
        if (state_.dryRun) return common::Ok();
        return RecordEnabled(h_, state_.opts);
    }

    const host::Host& h_;
    EnableState state_;
};

// Shares selection and enabling with EnableCommand but has no flags for scripts, so a run that is
// not dry always uses the Ask mode.
class DNFCommand : public cli::Command {
public:
    explicit DNFCommand(const host::Host& h) : h_(h) {
        // No --provider here, but the record holds the flag's default all the same.
        state_.opts.Provider = "default";
        use = "dnf [PRODUCT_ID...]";
        shortHelp = "Enable products";
        deprecated = "Use the enable command instead";
        args = cli::ArbitraryArgs();
        Flags().Bool(&state_.dryRun, "print", 'p', false, "Prints the dnf configuration to stdout");
    }

private:
    Status Run(const cli::Args& productIDs) override {
        // Without arguments: the bare base path and the old quarn.repo.
        auto work = [&] {
            return SelectAndEnable(h_, state_, productIDs.empty() ? std::vector<std::string>{""} : productIDs,
                                   PostScriptMode::Ask);
        };
        if (state_.dryRun) return work();
        return host::RunRecorded(h_, "dnf", [&](status::Journal& journal) {
            auto st = work();
            JournalProducts(journal, state_.opts, st);
            return st;
        });
    }

    const host::Host& h_;
    EnableState state_;
};

}  // namespace

std::vector<std::unique_ptr<cli::Command>> GetCommands(const host::Host& h) {
    std::vector<std::unique_ptr<cli::Command>> cmds;
    cmds.push_back(std::make_unique<EnableCommand>(h));
    cmds.push_back(std::make_unique<DNFCommand>(h));
    return cmds;
}

// Checks everything into a local list and assigns it at the end, so a refused call leaves
// opts.ProductIDs as it was.
Status SelectProducts(clientconfig::EnableOptions& opts, const std::vector<std::string>& productIDs) {
    std::vector<repofile::ProductID> checked;
    for (const auto& id : productIDs) {
        TRY_ASSIGN(auto valid, repofile::ProductID::Check(id));
        checked.push_back(std::move(valid));
    }
    for (const auto& repo : opts.RepoIDs) TRY(ValidateRepoID(repo));
    // Arguments are counted as given: the same product named twice together with --repo is refused
    // too.
    if (!opts.RepoIDs.empty() && checked.size() != 1)
        return Fail("cannot enable specific repos with more than one product specified");
    opts.ProductIDs = std::move(checked);
    return common::Ok();
}

// The options are changed on the way: getDNFProductMap fills empty OS fields from the host and
// replaces "cloud-detect" by the provider found. The caller thus records concrete values.
Status Enable(const host::Host& h, client::API& api, clientconfig::EnableOptions& opts, bool dryRun,
              PostScriptMode mode) {
    ScriptMap scripts;
    // Scripts are fetched before any file is written, so a failing fetch leaves the repository
    // files untouched. In the Never mode the map stays empty.
    if (!dryRun && mode != PostScriptMode::Never) {
        TRY_ASSIGN(auto fetched, getPostEnableScripts(api, opts.ProductIDs));
        scripts = std::move(fetched);
    }

    TRY_ASSIGN(auto products, getDNFProductMap(api, opts, h.run));

    if (dryRun) return writeDNFRepositoryFiles(h, products, opts, true);
    // The lock lives inside this call and is released when it returns, before the scripts start.
    TRY(StoreRepositoryFiles(h, products, opts));

    // Unlocked: the operator may take their time, and a script may run quarn.
    LineReader in(h.in);
    return runPostScripts(h, scripts, in, mode);
}

Status StoreRepositoryFiles(const host::Host& h, const ProductMap& products, const clientconfig::EnableOptions& opts) {
    TRY_ASSIGN(auto lock, host::LockState(h));
    return writeDNFRepositoryFiles(h, products, opts, false);
}

// Takes the options by value since it drops products from them; the caller's list stays complete
// for the journal. If A and B were enabled and the file of B has gone since, only A is saved.
Status RecordEnabled(const host::Host& h, clientconfig::EnableOptions opts) {
    TRY_ASSIGN(auto lock, host::LockState(h));
    // The files were written under an earlier hold of the lock; a disable
    // that came in between removed one, and its product stays disabled.
    std::erase_if(opts.ProductIDs, [&h](const repofile::ProductID& id) {
        if (FileExists(repofile::FilePath(h.paths.repoDir, id))) return false;
        h.io.out("WARN: product " + text::Quote(id.Text()) + " was disabled by another run; not recorded\n");
        return true;
    });
    // With no product left the configuration is neither loaded nor rewritten.
    if (opts.ProductIDs.empty()) return common::Ok();
    return saveNewProduct(h.config, opts);
}

// Loads, changes and writes back the whole configuration without locking, so the caller must hold
// the state lock or a parallel change could be lost.
Status saveNewProduct(const clientconfig::Store& config, const clientconfig::EnableOptions& opts) {
    auto cfg = config.Load();
    if (!cfg) return Wrapf("failed to load config: ", cfg.error());
    clientconfig::EnableOptions entry = opts;
    entry.ProductIDs.clear();  // kept in memory only
    for (const auto& id : opts.ProductIDs) {
        debug::Printf("recording enabled product %s\n", id.Text());
        // Replaces an earlier entry of the same product completely; all products of one run get
        // the same options.
        cfg->EnabledProducts[id.Text()] = entry;
    }
    // Written once after the loop, so the products of a run are saved together.
    if (auto saved = config.Persist(*cfg); !saved) return Wrapf("failed to save config: ", saved.error());
    return common::Ok();
}

}  // namespace enable

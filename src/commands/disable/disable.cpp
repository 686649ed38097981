#include "disable/disable.hpp"

#include <unistd.h>
#include <cerrno>
#include <optional>

#include "clientconfig/clientconfig.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "repofile/repofile.hpp"
#include "text/escape.hpp"

namespace disable {
namespace {

using common::Status;

enum class Removal { Removed, Absent };

common::Result<Removal> RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return Removal::Removed;
    if (errno == ENOENT) return Removal::Absent;
    return common::FailErrno("remove " + path + ": ", errno);
}

// The repository file of a recorded product; none for an ID that cannot name one.
std::optional<std::string> RepoFileOf(const host::Host& h, const std::string& productID) {
    auto id = repofile::ProductID::Check(productID);
    if (!id) return std::nullopt;
    return repofile::RecordedFilePath(h.paths.repoDir, *id);
}

}  // namespace

Status disable(const host::Host& h, const std::vector<std::string>& productIDs) {
    // Files and record change together, so that a concurrent refresh cannot
    // bring a file back and no concurrent enable's record is lost.
    TRY_ASSIGN(auto lock, host::LockState(h));
    auto cfg = h.config.Load();
    if (!cfg) return common::Wrapf("failed to load config: ", cfg.error());

    bool changed = false;
    for (const auto& id : productIDs) {
        if (cfg->EnabledProducts.erase(id) > 0) changed = true;
        const auto path = RepoFileOf(h, id);
        auto removed = path ? RemoveFile(*path) : common::Result<Removal>(Removal::Absent);
        if (!removed) return common::Wrapf("could not remove repo file: ", removed.error());
        if (*removed == Removal::Absent) {
            h.io.out("WARN: product " + text::Quote(id) + " is not enabled\n");
            continue;
        }
        h.io.out("Removed DNF configuration: " + *path + "\n");
    }

    if (changed) {
        if (auto st = h.config.Persist(*cfg); !st) return common::Wrapf("failed to save config: ", st.error());
    }
    return common::Ok();
}

namespace {

class DisableCommand : public cli::Command {
public:
    explicit DisableCommand(const host::Host& h) : h_(h) {
        use = "disable";
        shortHelp = "Disable products";
        longHelp = "Remove the DNF configuration for a given product";
        args = cli::MinimumNArgs(1);
    }

private:
    // The record's entries of the products removed go when it is written.
    Status Run(const cli::Args& productIDs) override {
        return host::RunRecorded(h_, "disable", [&](status::Journal&) { return disable(h_, productIDs); });
    }

    const host::Host& h_;
};

}  // namespace

std::unique_ptr<cli::Command> GetCommand(const host::Host& h) { return std::make_unique<DisableCommand>(h); }

}  // namespace disable

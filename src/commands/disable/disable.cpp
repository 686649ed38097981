#include "disable/disable.hpp"

#include <cerrno>
#include <unistd.h>

#include "clientconfig/clientconfig.hpp"
#include "common/output.hpp"
#include "common/strings.hpp"
#include "enable/enable.hpp"
#include "text/escape.hpp"

namespace disable {
namespace {

using common::Status;

common::Result<clientconfig::ClientConfig> loadConfig(const Paths& paths) {
    return clientconfig::LoadConfigFromFile(paths.configPath.empty() ? clientconfig::kConfigPath
                                                                     : paths.configPath);
}

Status saveConfig(const clientconfig::ClientConfig& cfg, const Paths& paths) {
    if (paths.configPath.empty()) return cfg.Persist();
    return cfg.PersistTo(paths.configDir, paths.configPath);
}

enum class Removal { Removed, Absent };

common::Result<Removal> removeRepoFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return Removal::Removed;
    if (errno == ENOENT) return Removal::Absent;
    return common::FailErrno("remove " + path + ": ", errno);
}

}  // namespace

Status disable(const std::vector<std::string>& productIDs, const Paths& paths) {
    auto cfg = loadConfig(paths);
    if (!cfg) return common::Wrapf("failed to load config: ", cfg.error());

    bool changed = false;
    for (const auto& id : productIDs) {
        if (cfg->EnabledProducts.erase(id) > 0) changed = true;
        const std::string path = enable::ProductRepoFile(paths.repoDir, id);
        auto removed = removeRepoFile(path);
        if (!removed) return common::Wrapf("could not remove repo file: ", removed.error());
        if (*removed == Removal::Absent) {
            common::Out("WARN: product " + text::Quote(id) + " is not enabled\n");
            continue;
        }
        common::Out("Removed DNF configuration: " + path + "\n");
    }

    if (changed) {
        if (auto st = saveConfig(*cfg, paths); !st) return common::Wrapf("failed to save config: ", st.error());
    }
    return common::Ok();
}

std::unique_ptr<cli::Command> GetCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "disable";
    cmd->shortHelp = "Disable products";
    cmd->longHelp = "Remove the DNF configuration for a given product";
    cmd->args = cli::MinimumNArgs(1);
    cmd->run = [](cli::Command&, const cli::Args& args) { return disable(args); };
    return cmd;
}

}  // namespace disable

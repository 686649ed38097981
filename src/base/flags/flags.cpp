#include "flags/flags.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/strings.hpp"

namespace flags {

std::string EnvName(const std::string& flagName) {
    std::string name = common::ToUpper(flagName);
    std::replace(name.begin(), name.end(), '-', '_');
    return "QUARN_" + name;
}

common::Status SetFlagEnv(cli::Command& cmd) {
    auto all = cmd.AllFlags();
    std::sort(all.begin(), all.end(), [](cli::Flag* a, cli::Flag* b) { return a->name < b->name; });
    std::optional<common::Error> rejected;
    for (cli::Flag* f : all) {
        if (f->changed) continue;  // the command line wins
        const char* value = std::getenv(EnvName(f->name).c_str());
        if (value == nullptr || *value == '\0') continue;
        // One value, as if given once: a list value is not split at commas.
        if (auto st = cli::SetFlag(*f, value); !st) rejected = st.error();
    }
    if (rejected) return common::Fail(*rejected);
    return common::Ok();
}

}  // namespace flags

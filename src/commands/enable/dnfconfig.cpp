// Asking the service for the DNF repository definitions of the products.

#include <algorithm>
#include <optional>

#include "common/path.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "debug/debug.hpp"
#include "enable/cloudprovider.hpp"
#include "enable/internal.hpp"
#include "text/percent.hpp"

namespace enable {

using common::Error;
using common::Fail;
using common::Result;
using common::Wrapf;

namespace {

constexpr const char* kDNFConfigBase = "/api/v1/dnf-config";
constexpr const char* kRepoListBase = "/api/v1/repolist";

// One "$(COMMAND)" in a server option value.
struct Substitution {
    size_t begin;  // the "$"
    size_t end;    // one past the ")"
    std::string command;
};

// The next "$(" followed by at least one character that is not ")" and then
// ")", at or after `from`.
bool FindSubstitution(const std::string& value, size_t from, Substitution& found) {
    for (size_t i = value.find("$(", from); i != std::string::npos; i = value.find("$(", i + 1)) {
        size_t close = value.find(')', i + 2);
        if (close == std::string::npos) return false;  // no later match can close either
        if (close == i + 2) continue;                  // "$()": empty command
        found = {i, close + 1, value.substr(i + 2, close - i - 2)};
        return true;
    }
    return false;
}

// Replaces every substitution by its command's trimmed output. A failing
// command is replaced by nothing; the last failure is reported once the
// whole value is done.
Result<std::string> SubstituteCommands(const std::string& value, const common::Runner& run) {
    std::string out;
    std::optional<Error> lastFailure;
    size_t pos = 0;
    Substitution sub;
    while (FindSubstitution(value, pos, sub)) {
        out.append(value, pos, sub.begin - pos);
        debug::Printf("running server option command %s\n", sub.command);
        auto res = run({"bash", "-c", sub.command}, {});
        if (res) {
            out += common::TrimSpace(*res);
        } else {
            lastFailure = Error::Wrap("failed to execute bash command '" + sub.command + "': ", res.error());
        }
        pos = sub.end;
    }
    out.append(value, pos, std::string::npos);
    if (lastFailure) return Fail(*lastFailure);
    return out;
}

}  // namespace

Result<Query> processServerOpts(const std::vector<std::string>& serverOpts, const common::Runner& run) {
    Query query;
    for (const auto& opt : serverOpts) {
        auto eq = opt.find('=');
        if (eq == std::string::npos) return Fail("invalid server option format (expected key=value): " + opt);
        std::string key(common::TrimSpace(std::string_view(opt).substr(0, eq)));
        std::string value(common::TrimSpace(std::string_view(opt).substr(eq + 1)));
        TRY_ASSIGN(auto substituted, SubstituteCommands(value, run));
        query[key].push_back(substituted);
    }
    return query;
}

std::string QueryEscape(std::string_view s) {
    // The space is kept by the encoder and then written as "+": no other
    // space is left in the encoded text.
    std::string out = text::PercentEncode(s, text::kUnreserved | text::ByteSet(" "));
    std::ranges::replace(out, ' ', '+');
    return out;
}

std::string EncodeQuery(const Query& query) {
    std::string out;
    for (const auto& [key, values] : query) {  // std::map: keys in byte order
        for (const auto& value : values) {
            if (!out.empty()) out += '&';
            out += QueryEscape(key);
            out += '=';
            out += QueryEscape(value);
        }
    }
    return out;
}

Result<std::string> getDnfRepos(client::API& api, const std::string& path, const std::string& osID,
                                const std::string& osVersion, const std::string& arch,
                                const std::vector<std::string>& serverOpts, const common::Runner& run) {
    // The triple is escaped so that a value holding "&", "#" or a space
    // cannot change the query; ordinary values are unchanged by this.
    std::string ref =
        path + "?osid=" + QueryEscape(osID) + "&osversion=" + QueryEscape(osVersion) + "&arch=" + QueryEscape(arch);
    if (!serverOpts.empty()) {
        auto query = processServerOpts(serverOpts, run);
        if (!query) return Wrapf("failed to process server options: ", query.error());
        if (!query->empty()) ref += "&" + EncodeQuery(*query);
    }
    debug::Printf("requesting dnf configuration %s\n", ref);
    auto text = api.GetText(ref);
    if (!text) return Wrapf("failed to get dnf configuration: ", text.error());
    return *text;
}

// The products and repositories were checked when they were selected
// (SelectProducts): --repo comes with exactly one product.
Result<ProductMap> getDNFProductMap(client::API& api, clientconfig::EnableOptions& opts, const common::Runner& run) {
    auto host = api.GetHostInfo();
    if (!host) return Wrapf("could not obtain host information: ", host.error());
    auto merge = [](std::string& option, std::string& hostValue) {
        if (!option.empty())
            hostValue = option;
        else
            option = hostValue;
    };
    merge(opts.OSInfo.OSID, host->OSID);
    merge(opts.OSInfo.OSVersion, host->OSVersion);
    merge(opts.OSInfo.Arch, host->Arch);

    std::string base;
    if (opts.Provider.empty() || opts.Provider == "default") {
        base = kDNFConfigBase;
    } else if (opts.Provider == "cloud-detect") {
        auto provider = RealCloudProvider(run).Get();
        if (!provider) return Wrapf("could not detect cloud provider: ", provider.error());
        opts.Provider = *provider;
        base = common::JoinPath({kRepoListBase, opts.Provider});
    } else {
        base = common::JoinPath({kRepoListBase, opts.Provider});
    }

    std::vector<std::string> repoIDs = opts.RepoIDs;
    if (repoIDs.empty()) repoIDs.emplace_back();

    ProductMap products;
    for (const auto& productID : opts.ProductIDs) {
        for (const auto& repoID : repoIDs) {
            std::string path = common::JoinPath({base, productID.Text(), repoID});
            auto text =
                getDnfRepos(api, path, opts.OSInfo.OSID, opts.OSInfo.OSVersion, opts.OSInfo.Arch, opts.ServerOpts, run);
            if (!text) return Wrapf("could not obtain dnf repos: ", text.error());
            std::string& entry = products[productID];
            if (!entry.empty())
                entry += "\n" + *text;
            else
                entry = *text;
        }
    }
    return products;
}

}  // namespace enable

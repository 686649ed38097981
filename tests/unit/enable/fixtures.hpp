#pragma once
// Pieces of the enable tests: a service client that records every path
// asked for and answers from canned maps, checked product IDs, and a child
// runner with a stand-in cloud-init.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.hpp"
#include "host/host.hpp"
#include "repofile/repofile.hpp"

namespace enabletest {

inline repofile::ProductID ID(const std::string& text) { return repofile::ProductID::Check(text).value(); }

inline std::vector<repofile::ProductID> IDs(const std::vector<std::string>& texts) {
    std::vector<repofile::ProductID> ids;
    for (const auto& t : texts) ids.push_back(ID(t));
    return ids;
}

// The file enable writes for `id` on the host.
inline std::string RepoFile(const host::Host& h, const std::string& id) {
    return repofile::FilePath(h.paths.repoDir, ID(id));
}

// Runs every program for real except cloud-init, which reports `cloudName`
// (a failure when it is empty).
inline common::Runner CloudInitSays(std::string cloudName) {
    return [cloudName](const std::vector<std::string>& argv,
                       const common::RunOptions& opts) -> common::Result<std::string> {
        if (argv.empty() || argv[0] != "cloud-init") return common::RunCapture(argv, opts);
        if (cloudName.empty()) return common::Fail("exit status 1");
        return cloudName + "\n";
    };
}

class FakeAPI : public client::API {
public:
    std::vector<std::string> requests;           // every GetJSONObject / GetText path, in order
    std::map<std::string, nlohmann::json> json;  // path -> product record
    std::map<std::string, std::string> text;     // path without its query -> answer
    hostinfo::HostData host{"host", "el", "9.4", "x86_64", "", "", ""};
    bool hostFails = false;
    int hostCalls = 0;

    common::Result<client::Response> DoRequest(client::Request&, client::BodySink*) override {
        return common::Fail("DoRequest not expected");
    }
    common::Result<client::Response> DoRequestWithRetry(client::Request&, client::BodySink*) override {
        return common::Fail("DoRequestWithRetry not expected");
    }
    common::Result<hostinfo::HostData> GetHostInfo() override {
        ++hostCalls;
        if (hostFails) return common::Fail("open /etc/os-release: no such file or directory");
        return host;
    }
    common::Result<nlohmann::json> GetJSONObject(const std::string& path) override {
        requests.push_back(path);
        auto it = json.find(path);
        if (it == json.end()) return common::Fail("404 Not Found: no product");
        return it->second;
    }
    common::Result<nlohmann::json> GetJSONObjectWithRequest(client::Request&) override {
        return common::Fail("GetJSONObjectWithRequest not expected");
    }
    common::Result<std::string> GetText(const std::string& path) override {
        requests.push_back(path);
        auto it = text.find(path.substr(0, path.find('?')));
        if (it == text.end()) return common::Fail("404 Not Found: no config");
        return it->second;
    }
};

}  // namespace enabletest

#pragma once
// The client's only state between runs: /root/.quarn/client.yaml.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace clientconfig {

inline constexpr const char* kConfigDir = "/root/.quarn";
inline constexpr const char* kConfigPath = "/root/.quarn/client.yaml";
// The service's public address: the default --server of login and noauth-login.
inline constexpr const char* kDefaultServer = "https://quarn.ulvar.io";

struct OSInfo {
    std::string OSID;
    std::string OSVersion;
    std::string Arch;
    bool operator==(const OSInfo&) const = default;
};

struct EnableOptions {
    std::string Provider;
    std::vector<std::string> ProductIDs;  // in memory only
    clientconfig::OSInfo OSInfo;
    std::vector<std::string> RepoIDs;
    std::vector<std::string> ServerOpts;
};

// Orders product IDs with runs of digits compared by numeric value.
struct NaturalLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct ClientConfig {
    std::string UserName;
    std::string UserToken;
    std::string Organization;
    std::string OrgToken;
    std::string Server;
    std::map<std::string, EnableOptions, NaturalLess> EnabledProducts;

    // Stores the record at kConfigPath.
    common::Status Persist() const;
    // Stores the record at `path` (its directory is `dir`); tests use this.
    common::Status PersistTo(const std::string& dir, const std::string& path) const;
};

common::Result<ClientConfig> LoadConfigFromFile(const std::string& path);

// The YAML text of a record, exactly as it is written to the file.
std::string Encode(const ClientConfig& cfg);

}  // namespace clientconfig

#pragma once
// The client's only state between runs: the configuration file
// (/root/.quarn/client.yaml on a host), its record and its store.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/lock.hpp"
#include "repofile/repofile.hpp"

namespace clientconfig {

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
    std::vector<repofile::ProductID> ProductIDs;  // in memory only; checked where they entered
    clientconfig::OSInfo OSInfo;
    std::vector<std::string> RepoIDs;
    std::vector<std::string> ServerOpts;
    bool operator==(const EnableOptions&) const = default;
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
};

// A missing file gives the empty record. The text is read whole (a regular
// file only, at most 1 MiB) and handed to ParseConfig.
common::Result<ClientConfig> LoadConfigFromFile(const std::string& path);

// The record held by the YAML text of a configuration file; an empty text is
// the empty record. A text whose node tree would cost more than a real
// configuration's ever does (too many values, deep nesting, aliases that
// repeat much) is refused before the tree is built.
common::Result<ClientConfig> ParseConfig(std::string_view text);

// The configuration file of one host: a command loads the whole record,
// changes it in memory and stores it whole. Runs of several processes at
// once are serialised by the lock beside the file: a command that changes
// the host takes it, loads the record under it and stores it before letting
// go, so that no other run's change is lost in between.
class Store {
public:
    // `file` lies in `dir`, which a store creates (0750) when it is missing.
    Store(std::string dir, std::string file) : dir_(std::move(dir)), file_(std::move(file)) {}

    common::Result<ClientConfig> Load() const { return LoadConfigFromFile(file_); }
    // Replaces the file with the record: created 0600, and an existing file
    // loses its group and other bits, since the record holds tokens. Callers
    // hold Lock().
    common::Status Persist(const ClientConfig& cfg) const;

    // Takes the host's lock ("<file>.lock"), which guards this file and the
    // repository files; `onWait` is told once when another process holds it.
    // Once held, the temporary files that a killed writer of this file left
    // behind are removed.
    common::Result<common::FileLock> Lock(const common::FileLock::WaitNotice& onWait) const;

    const std::string& Dir() const { return dir_; }
    const std::string& File() const { return file_; }

private:
    common::Status EnsureDir() const;

    std::string dir_;
    std::string file_;
};

// The YAML text of a record, exactly as it is written to the file.
std::string Encode(const ClientConfig& cfg);

}  // namespace clientconfig

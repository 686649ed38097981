#include "app/systemhost.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "client/client.hpp"
#include "flags/version.hpp"

namespace app {
namespace {

constexpr const char* kConfigDir = "/root/.quarn";
constexpr const char* kConfigFile = "/root/.quarn/client.yaml";
constexpr const char* kRepoDir = "/etc/yum.repos.d";
constexpr const char* kScriptDir = "/opt/quarn/tmp";
constexpr const char* kOSRelease = "/etc/os-release";
// Written by older client versions; its repositories would duplicate ours.
constexpr const char* kOldRepoFile = "/etc/yum.repos.d/quarn.repo";
constexpr const char* kStatusFile = "/var/lib/quarn/status.json";

// Where node_exporter's textfile collector looks, when the administrator set
// it (in /etc/sysconfig/quarn for the timer); "" for none.
std::string TextfileDir() {
    const char* dir = std::getenv("QUARN_TEXTFILE_DIR");
    return dir != nullptr ? dir : "";
}

}  // namespace

host::Host SystemHost() {
    clientconfig::Store config(kConfigDir, kConfigFile);
    common::Streams io = common::StdStreams();
    host::ClientFactory newClient = [config, err = io.err] {
        return std::make_unique<client::Real>(config, kOSRelease, err);
    };
    return host::Host{
        .paths = {.repoDir = kRepoDir, .scriptDir = kScriptDir, .osRelease = kOSRelease, .oldRepoFile = kOldRepoFile},
        .in = 0,
        .io = std::move(io),
        .run = common::RunCapture,
        .config = std::move(config),
        .newClient = std::move(newClient),
        .status = status::Store(kStatusFile, TextfileDir(), flags::Version),
    };
}

}  // namespace app

// The command-line parser on the program's own command tree: arguments are
// the input split at NUL bytes. The commands run on a host where every path
// is missing, no program runs and no request is made, so nothing touches the
// machine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/root.hpp"
#include "cli/command.hpp"
#include "client/client.hpp"
#include "host/host.hpp"

namespace {

cli::Args SplitArgs(std::string_view data) {
    cli::Args args;
    size_t start = 0;
    while (start <= data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string_view::npos) end = data.size();
        args.emplace_back(data.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// A client that refuses every request at once.
class InertClient : public client::API {
public:
    common::Result<client::Response> DoRequest(client::Request&, client::BodySink*) override { return Off(); }
    common::Result<client::Response> DoRequestWithRetry(client::Request&, client::BodySink*) override { return Off(); }
    common::Result<hostinfo::HostData> GetHostInfo() override { return Off(); }
    common::Result<nlohmann::json> GetJSONObject(const std::string&) override { return Off(); }
    common::Result<nlohmann::json> GetJSONObjectWithRequest(client::Request&) override { return Off(); }
    common::Result<std::string> GetText(const std::string&) override { return Off(); }

private:
    static std::unexpected<common::Error> Off() { return common::Fail("no requests are made while fuzzing"); }
};

// A host that runs nothing and asks no service, whose every path is under a
// folder that cannot be made (/proc), so that no command writes anything.
const host::Host& FuzzHost() {
    static const host::Host kHost{
        .paths = {.repoDir = "/proc/nonexistent/yum.repos.d",
                  .scriptDir = "/proc/nonexistent/scripts",
                  .osRelease = "/proc/nonexistent/os-release",
                  .oldRepoFile = "/proc/nonexistent/quarn-fuzz.repo"},
        .in = -1,
        .io = {[](std::string_view) { return common::Ok(); }, [](std::string_view) { return common::Ok(); }},
        .run = [](const std::vector<std::string>&, const common::RunOptions&) -> common::Result<std::string> {
            return common::Fail("no programs are run while fuzzing");
        },
        .config = clientconfig::Store("/proc/nonexistent", "/proc/nonexistent/client.yaml"),
        .newClient = [] { return std::make_unique<InertClient>(); },
        .status = status::Store("/proc/nonexistent/status.json", "", "v0.0.0-fuzz"),
    };
    return kHost;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // A tree is executed once: flags keep their values, so each input gets a new one.
    auto root = app::NewRootCommand(FuzzHost());
    std::string sink;
    auto keep = [&](std::string_view s) {
        sink += s;
        return common::Ok();
    };
    cli::Streams io{keep, keep};
    auto st = root->Execute(SplitArgs(std::string_view(reinterpret_cast<const char*>(data), size)), io);
    if (!st) (void)st.error().Message();
    return 0;
}

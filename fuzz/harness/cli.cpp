// The command-line parser on the program's own command tree: arguments are
// the input split at NUL bytes. Run steps are replaced by ones that only read
// what was parsed, so nothing touches the host.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/root.hpp"
#include "cli/command.hpp"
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

// Keeps the parsing, the help and the root's pre-run step; drops the actions.
void Disarm(cli::Command& cmd, bool isRoot) {
    if (!isRoot && cmd.Runnable()) {
        // The command owns its flags' storage; only its action is replaced.
        cmd.run = [](cli::Command& c, const cli::Args&) {
            (void)c.GetBool("json");
            return common::Ok();
        };
    }
    for (const auto& child : cmd.Commands()) Disarm(*child, false);
}

// A host whose every path is missing and which runs nothing: the pre-run step
// only looks for the older repository file there.
const host::Host& FuzzHost() {
    static const host::Host kHost{
        .paths = {.repoDir = "/nonexistent/yum.repos.d",
                  .scriptDir = "/nonexistent/scripts",
                  .osRelease = "/nonexistent/os-release",
                  .oldRepoFile = "/nonexistent/quarn-fuzz.repo"},
        .in = -1,
        .io = {[](std::string_view) { return common::Ok(); }, [](std::string_view) { return common::Ok(); }},
        .run = [](const std::vector<std::string>&, const common::RunOptions&) -> common::Result<std::string> {
            return common::Fail("no programs are run while fuzzing");
        },
        .config = clientconfig::Store("/nonexistent", "/nonexistent/client.yaml"),
        .newClient = {},
    };
    return kHost;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // A tree is executed once: flags keep their values, so each input gets a new one.
    auto root = app::NewRootCommand(FuzzHost());
    Disarm(*root, true);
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

#pragma once
// A host over a scratch directory for tests of the commands: the system
// paths laid out under it, output and error captured, the input fed from a
// pipe, real child processes (a test may replace `host.run`) and the real
// service client over the configuration file in it.

#include <unistd.h>
#include <memory>
#include <string>

#include "client/client.hpp"
#include "common/fs.hpp"
#include "host/host.hpp"
#include "testutil/tempdir.hpp"

namespace testutil {

class TestHost {
public:
    TestHost() : host(Make(*this)) { SetInput(""); }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // The input holds `text` and then ends.
    void SetInput(const std::string& text) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        common::UniqueFd writeEnd(fds[1]);
        in_.reset(fds[0]);
        (void)common::WriteAll(writeEnd.get(), text);
        host.in = in_.get();
    }

    TempDir tmp;
    std::string out, err;  // what the host's streams received
    host::Host host;

private:
    static host::Host Make(TestHost& t) {
        clientconfig::Store config(t.tmp / "root/.quarn", t.tmp / "root/.quarn/client.yaml");
        std::string osRelease = t.tmp / "etc/os-release";
        return host::Host{
            .paths = {.repoDir = t.tmp / "etc/yum.repos.d",
                      .scriptDir = t.tmp / "opt/quarn/tmp",
                      .osRelease = osRelease,
                      .oldRepoFile = t.tmp / "etc/yum.repos.d/quarn.repo"},
            .in = -1,
            .io = {[&t](std::string_view s) {
                       t.out += s;
                       return common::Ok();
                   },
                   [&t](std::string_view s) {
                       t.err += s;
                       return common::Ok();
                   }},
            .run = common::RunCapture,
            .config = config,
            .newClient = [config, osRelease,
                          &t] { return std::make_unique<client::Real>(config, osRelease, t.host.io.err); },
            .scriptOwner = ::geteuid(),
            .status = status::Store(t.tmp / "var/lib/quarn/status.json", "", "v0.0.0-test"),
        };
    }

    common::UniqueFd in_;
};

}  // namespace testutil

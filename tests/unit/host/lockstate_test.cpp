// The host's lock as commands take it: the notice of a run that waits, and
// the leftovers of killed writers removed once it is held.

#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>

#include "common/fs.hpp"
#include "host/host.hpp"
#include "testutil/host.hpp"
#include "testutil/lockholder.hpp"

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

TEST(HostLockState, WaiterSaysOnceWhoItWaitsFor) {
    testutil::TestHost t;
    ASSERT_TRUE(common::MkdirAll(t.host.config.Dir(), 0750));
    testutil::Holder holder(common::LockPathFor(t.host.config.File()));
    int notices = 0;
    t.host.io.err = [&](std::string_view s) {
        t.err += s;
        if (++notices == 1) holder.Release();  // the other run finishes while we wait
        return common::Ok();
    };
    auto lock = host::LockState(t.host);
    ASSERT_TRUE(lock) << lock.error().Message();
    EXPECT_EQ(t.err, "Waiting for another quarn process (PID " + std::to_string(holder.Pid()) + ") to finish...\n");
    EXPECT_EQ(ReadFile(common::LockPathFor(t.host.config.File())), std::to_string(::getpid()) + "\n");
}

TEST(HostLockState, FreeLockIsTakenSilently) {
    testutil::TestHost t;  // neither directory exists yet
    auto lock = host::LockState(t.host);
    ASSERT_TRUE(lock) << lock.error().Message();
    EXPECT_EQ(t.err, "");
    EXPECT_TRUE(std::filesystem::exists(common::LockPathFor(t.host.config.File())));
}

// Only the temporary files of our own repository files and record go: the
// repository directory is shared with every other package's files.
TEST(HostLockState, RemovesOnlyOurOwnStaleTemporaryFiles) {
    testutil::TestHost t;
    const std::string repos = t.host.paths.repoDir, config = t.host.config.Dir();
    ASSERT_TRUE(common::MkdirAll(repos, 0755));
    ASSERT_TRUE(common::MkdirAll(config, 0750));
    const std::vector<std::string> stale = {repos + "/.quarn-prod-a.repo.tmp-AbC123", repos + "/.quarn.repo.tmp-x1Y2z3",
                                            config + "/.client.yaml.tmp-Qw3rty"};
    const std::vector<std::string> kept = {repos + "/.epel.repo.tmp-AbC123", repos + "/quarn-prod-a.repo",
                                           repos + "/.quarn-.repo.tmp-AbC123", repos + "/.quarn-a.repo.tmp-AbC1",
                                           config + "/client.yaml"};
    for (const auto& p : stale) WriteFile(p, "[torn");
    for (const auto& p : kept) WriteFile(p, "[kept]\n");
    {
        auto lock = host::LockState(t.host);
        ASSERT_TRUE(lock) << lock.error().Message();
    }
    for (const auto& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    for (const auto& p : kept) EXPECT_EQ(ReadFile(p), "[kept]\n") << p;
}

}  // namespace

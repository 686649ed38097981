/*
 * Tests a lock file that excludes other processes as well as other takers in the same process.
 * While the lock is held the file contains the holder's process ID, and releasing it empties the
 * file. Holder plays the other process, and the callback given to Acquire is where a test acts
 * while the lock is still taken, such as by releasing it or removing the file. A wait that never
 * ends would hang the test instead of failing it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/lock.hpp"
#include "testutil/lockholder.hpp"
#include "testutil/tempdir.hpp"

namespace {

using testutil::Holder;
using testutil::ModeOf;
using testutil::ReadFile;
using testutil::TempDir;

TEST(CommonFileLock, HeldLockNamesItsHolderAndIsClearedAfter) {
    TempDir dir;
    const std::string path = common::LockPathFor(dir / "client.yaml");
    EXPECT_EQ(path, dir / "client.yaml.lock");
    int waits = 0;
    {
        // The callback runs only when the lock is taken, so the count must stay at zero here.
        auto lock = common::FileLock::Acquire(path, [&](pid_t) { ++waits; });
        ASSERT_TRUE(lock) << lock.error().Message();
        EXPECT_EQ(ReadFile(path), std::to_string(::getpid()) + "\n");
        EXPECT_EQ(ModeOf(path), 0600u);
    }
    // Releasing empties the file but leaves it in place.
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(waits, 0);
    // Free again: taken at once.
    EXPECT_TRUE(common::FileLock::Acquire(path, [&](pid_t) { ++waits; }));
    EXPECT_EQ(waits, 0);
}

TEST(CommonFileLock, WaiterIsToldTheHolderOnceThenWaits) {
    TempDir dir;
    const std::string path = dir / "client.yaml.lock";
    Holder holder(path);
    std::vector<pid_t> told;
    // Acquire has to call this before it blocks, because the holder is told to let go from in
    // here.
    auto lock = common::FileLock::Acquire(path, [&](pid_t pid) {
        told.push_back(pid);
        holder.Release();  // the holder finishes while we wait
    });
    ASSERT_TRUE(lock) << lock.error().Message();
    EXPECT_EQ(told, std::vector<pid_t>{holder.Pid()});
    EXPECT_EQ(ReadFile(path), std::to_string(::getpid()) + "\n");
}

TEST(CommonFileLock, LockFileRemovedDuringTheWaitIsTakenAnew) {
    TempDir dir;
    const std::string path = dir / "client.yaml.lock";
    Holder holder(path);
    int waits = 0;
    // The lock being waited for belongs to a file that no longer has a name. Once it is granted,
    // Acquire must notice that the path leads elsewhere and start again; the new file is free, so
    // the callback is not run a second time.
    auto lock = common::FileLock::Acquire(path, [&](pid_t) {
        ++waits;
        ::unlink(path.c_str());  // e.g. the configuration folder was cleared
        holder.Release();
    });
    ASSERT_TRUE(lock) << lock.error().Message();
    EXPECT_EQ(waits, 1);
    // The lock is on the file a third process would open, not on the removed one.
    EXPECT_EQ(ReadFile(path), std::to_string(::getpid()) + "\n");
}

TEST(CommonFileLock, KilledHolderLeavesNoLockBehind) {
    TempDir dir;
    const std::string path = dir / "client.yaml.lock";
    Holder holder(path);
    int status = holder.Kill();
    // Death by signal gives the holder no chance to clean up, so its process ID stays in the file
    // while the kernel drops its lock.
    ASSERT_TRUE(WIFSIGNALED(status));
    int waits = 0;
    auto lock = common::FileLock::Acquire(path, [&](pid_t) { ++waits; });
    ASSERT_TRUE(lock) << lock.error().Message();
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(ReadFile(path), std::to_string(::getpid()) + "\n");  // the dead holder's ID is replaced
}

// Locks owned by a process, such as POSIX record locks, would be granted to the second thread at
// once. The lock therefore has to belong to the open file, and the process ID reported is our own.
TEST(CommonFileLock, SecondTakerInTheSameProcessWaits) {
    TempDir dir;
    const std::string path = dir / "client.yaml.lock";
    std::optional<common::FileLock> first;
    {
        auto lock = common::FileLock::Acquire(path, nullptr);
        ASSERT_TRUE(lock) << lock.error().Message();
        // The lock moves out of the block, so destroying the moved-from object at its end must not
        // release it.
        first.emplace(std::move(*lock));
    }
    std::atomic<bool> waiting{false};
    std::atomic<pid_t> told{0};
    // Needs no atomic: the thread writes it and it is read only after join().
    bool acquired = false;
    std::thread second([&] {
        auto lock = common::FileLock::Acquire(path, [&](pid_t pid) {
            told = pid;
            waiting = true;
        });
        acquired = lock.has_value();
    });
    while (!waiting) std::this_thread::yield();
    // Dropped only once the second taker has reported that it is waiting, so the test does not
    // depend on timing.
    first.reset();
    second.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(told.load(), ::getpid());
}

// Lock paths that name something other than a lock file of its own: refused,
// and whatever they name keeps its content.
TEST(CommonFileLock, RefusesWhatIsNoLockFileOfItsOwn) {
    struct Case {
        const char* name;
        // Puts something at the lock path; the second path is an existing file whose content must
        // survive.
        std::function<void(const std::string& lock, const std::string& other)> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"hard link",
         [](const std::string& lock, const std::string& other) { ASSERT_EQ(::link(other.c_str(), lock.c_str()), 0); },
         ": it has 2 links; remove it so that a new one is created"},
        {"fifo", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         ": not a regular file"},
        {"directory", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); },
         ": not a regular file"},
        {"symlink",
         [](const std::string& lock, const std::string& other) {
             ASSERT_EQ(::symlink(other.c_str(), lock.c_str()), 0);
         },
         ": it is a symbolic link"},
        {"dangling symlink",
         [](const std::string& lock, const std::string& other) {
             ASSERT_EQ(::symlink((other + ".new").c_str(), lock.c_str()), 0);
         },
         ": it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "client.yaml.lock";
        const std::string other = dir / "shadow";
        testutil::WriteFile(other, "keep me\n");
        // A failed ASSERT in here leaves only the lambda, and the checks below still run.
        c.make(path, other);
        auto lock = common::FileLock::Acquire(path, nullptr);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().Message(), "refusing lock file " + path + c.error);
        EXPECT_EQ(ReadFile(other), "keep me\n");
        // Creating a file through the dangling link would make this one appear.
        EXPECT_NE(::access((other + ".new").c_str(), F_OK), 0);
    }
}

TEST(CommonFileLock, FileFoundInPlaceIsLockedWhereItIs) {
    TempDir dir;
    const std::string path = dir / "client.yaml.lock";
    testutil::WriteFile(path, "left over\n");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        auto lock = common::FileLock::Acquire(path, nullptr);
        ASSERT_TRUE(lock) << lock.error().Message();
        EXPECT_EQ(ReadFile(path), std::to_string(::getpid()) + "\n");
    }
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode means the file was not replaced, so a process that already has it open
    // competes for the same lock.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
}

TEST(CommonFileLock, MissingDirectoryFails) {
    TempDir dir;
    auto lock = common::FileLock::Acquire(dir / "nope/client.yaml.lock", nullptr);
    ASSERT_FALSE(lock);
    // Acquire does not create the directory for the lock file.
    EXPECT_EQ(lock.error().Message(), "open " + (dir / "nope/client.yaml.lock") + ": no such file or directory");
}

}  // namespace

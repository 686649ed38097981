#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/lock.hpp"
#include "testutil/tempdir.hpp"

namespace {

using testutil::ModeOf;
using testutil::ReadFile;
using testutil::TempDir;

// Pipe ends closed on every way out.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void Send() const { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
    bool Receive() const {
        char c;
        return ::read(fds[0], &c, 1) == 1;
    }
};

// A child process that takes the lock, reports it and holds it until told
// to let go (or until it is killed).
class Holder {
public:
    explicit Holder(const std::string& path) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 1;
            {
                auto lock = common::FileLock::Acquire(path, nullptr);
                if (lock) {
                    locked_.Send();
                    code = release_.Receive() ? 0 : 2;
                }
            }
            ::_exit(code);
        }
        EXPECT_TRUE(locked_.Receive());
    }
    ~Holder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    void Release() const { release_.Send(); }
    int Kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    Pipe locked_, release_;
    pid_t pid_ = -1;
};

TEST(CommonFileLock, HeldLockNamesItsHolderAndIsClearedAfter) {
    TempDir dir;
    const std::string path = common::LockPathFor(dir / "client.yaml");
    EXPECT_EQ(path, dir / "client.yaml.lock");
    int waits = 0;
    {
        auto lock = common::FileLock::Acquire(path, [&](pid_t) { ++waits; });
        ASSERT_TRUE(lock) << lock.error().Message();
        EXPECT_EQ(ReadFile(path), std::to_string(::getpid()) + "\n");
        EXPECT_EQ(ModeOf(path), 0600u);
    }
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
    ASSERT_TRUE(WIFSIGNALED(status));
    int waits = 0;
    auto lock = common::FileLock::Acquire(path, [&](pid_t) { ++waits; });
    ASSERT_TRUE(lock) << lock.error().Message();
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(ReadFile(path), std::to_string(::getpid()) + "\n");  // the dead holder's ID is replaced
}

TEST(CommonFileLock, SecondTakerInTheSameProcessWaits) {
    TempDir dir;
    const std::string path = dir / "client.yaml.lock";
    std::optional<common::FileLock> first;
    {
        auto lock = common::FileLock::Acquire(path, nullptr);
        ASSERT_TRUE(lock) << lock.error().Message();
        first.emplace(std::move(*lock));
    }
    std::atomic<bool> waiting{false};
    std::atomic<pid_t> told{0};
    bool acquired = false;
    std::thread second([&] {
        auto lock = common::FileLock::Acquire(path, [&](pid_t pid) {
            told = pid;
            waiting = true;
        });
        acquired = lock.has_value();
    });
    while (!waiting) std::this_thread::yield();
    first.reset();
    second.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(told.load(), ::getpid());
}

TEST(CommonFileLock, MissingDirectoryFails) {
    TempDir dir;
    auto lock = common::FileLock::Acquire(dir / "nope/client.yaml.lock", nullptr);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().Message(), "open " + (dir / "nope/client.yaml.lock") + ": no such file or directory");
}

}  // namespace

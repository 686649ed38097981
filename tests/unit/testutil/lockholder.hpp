#pragma once
// Another process that holds the host's lock, for tests of those who wait.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>

#include "common/lock.hpp"

namespace testutil {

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

}  // namespace testutil

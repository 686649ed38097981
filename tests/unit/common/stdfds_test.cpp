#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/stdfds.hpp"

namespace {

// 1 when `fd` is open on /dev/null, 0 when open on something else, -1 when closed.
int OnDevNull(int fd) {
    struct stat st {
    }, null{};
    if (::fstat(fd, &st) != 0) return -1;
    if (::stat("/dev/null", &null) != 0) return -1;
    return S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev ? 1 : 0;
}

// Runs `body` in a child process (descriptors are per process) and gives its exit status.
template <class Body>
int InChild(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(CommonStdFds, ClosedStandardDescriptorsGetDevNull) {
    struct Case {
        const char* name;
        bool close0, close1, close2;
    };
    const Case cases[] = {
        {"standard input", true, false, false},
        {"output and error", false, true, true},
        {"all three", true, true, true},
        {"none", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exit status: 0 on success, otherwise the step that went wrong.
        int rc = InChild([&] {
            // A pipe stands on every descriptor that stays open, so "unchanged" is visible.
            int p[2];
            if (::pipe(p) != 0) return 10;
            for (int fd = 0; fd <= 2; ++fd) {
                bool closeIt = fd == 0 ? c.close0 : fd == 1 ? c.close1 : c.close2;
                if (closeIt)
                    ::close(fd);
                else if (::dup2(p[fd == 0 ? 0 : 1], fd) != fd)
                    return 11;
            }
            if (!common::EnsureStdFds()) return 12;
            for (int fd = 0; fd <= 2; ++fd) {
                bool closed = fd == 0 ? c.close0 : fd == 1 ? c.close1 : c.close2;
                if (OnDevNull(fd) != (closed ? 1 : 0)) return 20 + fd;
            }
            // The next file opened takes a number above the standard three.
            int next = ::open("/dev/null", O_RDONLY);
            return next > 2 ? 0 : 30;
        });
        EXPECT_EQ(rc, 0);
    }
}

}  // namespace

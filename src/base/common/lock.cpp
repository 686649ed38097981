#include "common/lock.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {
namespace {

// The process ID the holder wrote, 0 when the file holds none.
pid_t HolderPid(int fd) {
    char buf[32];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(buf, buf + n, pid);
    if (ec != std::errc() || end == buf || pid <= 0) return 0;
    return pid;
}

Status Lock(int fd, int how) {
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) return FailErrno("", errno);
    }
    return Ok();
}

// True when `fd` is still the file at `path`: a lock on a file that was
// removed or replaced meanwhile guards nothing.
bool StillAt(int fd, const std::string& path) {
    struct stat held{}, now{};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, const WaitNotice& onWait) {
    bool told = false;
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return FailErrno("open " + path + ": ", errno);
        if (auto now = Lock(fd.get(), LOCK_EX | LOCK_NB); !now) {
            if (now.error().Errno() != EWOULDBLOCK) return FailErrno("lock " + path + ": ", now.error().Errno());
            if (onWait && !told) onWait(HolderPid(fd.get()));
            told = true;
            if (auto waited = Lock(fd.get(), LOCK_EX); !waited)
                return FailErrno("lock " + path + ": ", waited.error().Errno());
        }
        if (!StillAt(fd.get(), path)) continue;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd.get(), 0) != 0) return FailErrno("write " + path + ": ", errno);
        if (ssize_t n = ::pwrite(fd.get(), pid.data(), pid.size(), 0); n != static_cast<ssize_t>(pid.size()))
            return FailErrno("write " + path + ": ", n < 0 ? errno : EIO);
        return FileLock(std::move(fd));
    }
}

FileLock::~FileLock() {
    // A waiter must not name a process that is gone; closing releases the lock.
    if (fd_) (void)::ftruncate(fd_.get(), 0);
}

std::string LockPathFor(const std::string& statePath) { return statePath + ".lock"; }

}  // namespace common

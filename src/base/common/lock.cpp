#include "common/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>

#include "common/try.hpp"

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
    struct stat held {
    }, now{};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

// Opens the lock file, creating it when missing; `created` tells which.
// Never follows a symlink and never blocks (a FIFO put in its place).
Result<UniqueFd> OpenLockFile(const std::string& path, bool* created) {
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (;;) {
        UniqueFd fd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
        if (fd) {
            *created = true;
            return fd;
        }
        if (errno != EEXIST) return FailErrno("open " + path + ": ", errno);
        fd = UniqueFd(::open(path.c_str(), kFlags));
        if (fd) {
            *created = false;
            return fd;
        }
        if (errno != ENOENT) return FailErrno("open " + path + ": ", errno);
        // Removed between the two opens by a holder that released it: try again.
    }
}

// A lock file is a regular file with no other name: writing the holder's PID
// into anything else (a hard link to another file, a device) would damage it.
Status CheckLockFile(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FailErrno("stat " + path + ": ", errno);
    if (!S_ISREG(st.st_mode)) return Fail("refusing lock file " + path + ": not a regular file");
    if (st.st_nlink != 1)
        return Fail("refusing lock file " + path + ": it has " + std::to_string(st.st_nlink) +
                    " links; remove it so that a new one is created");
    return Ok();
}

// Locks `fd`, waiting when another process holds it; the first wait of the
// run is told through `onWait` with the holder's PID.
Status LockOrWait(int fd, const std::string& path, const FileLock::WaitNotice& onWait, bool& told) {
    auto now = Lock(fd, LOCK_EX | LOCK_NB);
    if (now) return Ok();
    if (now.error().Errno() != EWOULDBLOCK) return FailErrno("lock " + path + ": ", now.error().Errno());
    if (onWait && !told) onWait(HolderPid(fd));
    told = true;
    if (auto waited = Lock(fd, LOCK_EX); !waited) return FailErrno("lock " + path + ": ", waited.error().Errno());
    return Ok();
}

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, const WaitNotice& onWait) {
    bool told = false;
    // A lock file found in place stays locked here until this run's own file
    // holds the lock, so that no one slips in between.
    UniqueFd found;
    for (;;) {
        bool created = false;
        TRY_ASSIGN(UniqueFd fd, OpenLockFile(path, &created));
        TRY(CheckLockFile(fd.get(), path));
        TRY(LockOrWait(fd.get(), path, onWait, told));
        if (!StillAt(fd.get(), path)) continue;
        if (!created) {
            // Never written into: it is replaced by a file of this run's own,
            // and whoever waits on it finds it gone and comes to the new one.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return FailErrno("remove " + path + ": ", errno);
            found = std::move(fd);
            continue;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (ssize_t n = ::pwrite(fd.get(), pid.data(), pid.size(), 0); n != static_cast<ssize_t>(pid.size()))
            return FailErrno("write " + path + ": ", n < 0 ? errno : EIO);
        return FileLock(std::move(fd));
    }
}

FileLock::~FileLock() {
    // The file is this run's own (Acquire created it): a waiter must not name
    // a process that is gone. Closing releases the lock.
    if (fd_) (void)::ftruncate(fd_.get(), 0);
}

std::string LockPathFor(const std::string& statePath) { return statePath + ".lock"; }

}  // namespace common

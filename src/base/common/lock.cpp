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

Error Refusal(const std::string& path, const std::string& why) {
    return Error("refusing lock file " + path + ": " + why);
}

// Opens the lock file, creating it when missing. Never follows a symlink and
// never blocks (a FIFO put in its place).
Result<UniqueFd> OpenLockFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd) return fd;
    if (errno == ELOOP) return Fail(Refusal(path, "it is a symbolic link"));
    if (errno == EISDIR) return Fail(Refusal(path, "not a regular file"));
    return FailErrno("open " + path + ": ", errno);
}

// What the open file is: kLockable when it may hold the lock and this
// process's ID, kGone when it lost its last name since it was opened (another
// run or an older client removed it), so the run opens the path again.
enum class Found { kLockable, kGone };

// A lock file is a regular file of this user's with no other name: writing
// the holder's ID into anything else (a hard link to another file, a device)
// would damage it. A file is locked where it is found, never replaced.
Result<Found> CheckLockFile(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FailErrno("stat " + path + ": ", errno);
    if (!S_ISREG(st.st_mode)) return Fail(Refusal(path, "not a regular file"));
    if (st.st_uid != ::geteuid())
        return Fail(Refusal(
            path, "it is owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(::geteuid())));
    if (st.st_nlink == 0) return Found::kGone;
    if (st.st_nlink > 1)
        return Fail(
            Refusal(path, "it has " + std::to_string(st.st_nlink) + " links; remove it so that a new one is created"));
    return Found::kLockable;
}

// True when `fd` is still the file at `path`: a lock on a file that was
// removed or replaced meanwhile guards nothing.
bool StillAt(int fd, const std::string& path) {
    struct stat held {
    }, now{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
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
    for (;;) {
        TRY_ASSIGN(UniqueFd fd, OpenLockFile(path));
        TRY_ASSIGN(Found found, CheckLockFile(fd.get(), path));
        if (found == Found::kGone) continue;
        TRY(LockOrWait(fd.get(), path, onWait, told));
        if (!StillAt(fd.get(), path)) continue;
        // Checked again under the lock: a name added while this run waited
        // must not be written through.
        TRY_ASSIGN(found, CheckLockFile(fd.get(), path));
        if (found == Found::kGone) continue;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd.get(), 0) != 0) return FailErrno("write " + path + ": ", errno);
        if (ssize_t n = ::pwrite(fd.get(), pid.data(), pid.size(), 0); n != static_cast<ssize_t>(pid.size()))
            return FailErrno("write " + path + ": ", n < 0 ? errno : EIO);
        return FileLock(std::move(fd));
    }
}

FileLock::~FileLock() {
    // A waiter must not name a process that is gone. Closing releases the lock.
    if (fd_) (void)::ftruncate(fd_.get(), 0);
}

std::string LockPathFor(const std::string& statePath) { return statePath + ".lock"; }

}  // namespace common

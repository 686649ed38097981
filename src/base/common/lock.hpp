#pragma once
// The exclusive lock that serialises changes of the host's state between
// processes: an advisory flock(2) on a lock file beside client.yaml.
//
// flock rather than fcntl record locks: a flock belongs to the open file, so
// it is not dropped when this process happens to close some other descriptor
// of the same file (fcntl locks are), and two opens conflict even inside one
// process, so a second taker in the same program waits instead of silently
// sharing the lock. The kernel releases it when the holder dies, SIGKILL
// included, so no stale lock is ever left to clean up. The descriptor is
// close-on-exec: a script the client starts does not inherit the lock.

#include <sys/types.h>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "common/fs.hpp"

namespace common {

class FileLock {
public:
    // Told once, before the wait, which process holds the lock (0 when the
    // holder has not written its process ID yet).
    using WaitNotice = std::function<void(pid_t holder)>;

    // Takes the lock on `path`, created with mode 0600 when missing (its
    // directory must exist). When another process holds it, calls `onWait`
    // once and then waits as long as it takes; when the file was removed or
    // replaced meanwhile, the one now at `path` is locked instead. A file
    // found in place is locked where it is, never replaced. Refuses a path
    // that is a symlink or not a regular file, a file owned by another user,
    // or one with more than one link. The file holds this process's ID while
    // held.
    static Result<FileLock> Acquire(const std::string& path, const WaitNotice& onWait);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Clears the process ID and releases the lock.
    ~FileLock();

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// The lock file that guards `statePath`: "<statePath>.lock".
std::string LockPathFor(const std::string& statePath);

}  // namespace common

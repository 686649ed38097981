/*
 * Wraps POSIX file calls so that failures come back as errors naming the operation, and
 * descriptors are closed by their owner on early returns. A file is replaced in three steps:
 * Create prepares a temporary file with the right owner and mode, Write fills it, and Commit,
 * which gives up the descriptor, comes last. The read and write loops repeat calls that a signal
 * interrupted and carry on after short transfers.
 */
#include "common/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/path.hpp"
#include "common/tempfiles.hpp"
#include "common/try.hpp"

namespace common {

void UniqueFd::reset(int fd) {
    // Move assignment calls release() on its source first, so moving an object onto itself finds
    // -1 here and closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Status WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailErrno("write: ", errno);
        }
        // After a short write only the rest is offered again: if 4096 of 10000 bytes went out, the
        // next call gets 5904.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
}

Result<size_t> ReadSome(int fd, void* buf, size_t size, std::string_view name) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        return FailErrno(name.empty() ? std::string("read: ") : "read " + std::string(name) + ": ", errno);
    }
}

Status ReadAll(int fd, std::string& out, std::string_view name) {
    char buf[16384];
    for (;;) {
        TRY_ASSIGN(auto n, ReadSome(fd, buf, sizeof buf, name));
        if (n == 0) return Ok();
        out.append(buf, n);
    }
}

Status ReadAll(int fd, std::string& out, std::string_view name, size_t limit) {
    char buf[16384];
    // `out` may already hold text, and only what this call adds counts against the limit.
    const size_t start = out.size();
    for (;;) {
        TRY_ASSIGN(const size_t n, ReadSome(fd, buf, sizeof buf, name));
        if (n == 0) return Ok();
        // Tested before the append, so `out` never grows past the limit. With a limit of 1048576
        // and 1040384 bytes read, a further 16384 would make 1056768 and fails; exactly 1048576
        // passes.
        if (out.size() - start + n > limit)
            return Fail("read " + std::string(name) + ": larger than the limit of " + std::to_string(limit >> 20) +
                        " MiB");
        out.append(buf, n);
    }
}

namespace {

const char* FileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an unknown kind";
}

}  // namespace

Result<UniqueFd> OpenRegular(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before its type could be checked.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return FailErrno("open " + path + ": ", errno);
    struct stat st {};
    // Asking the open descriptor, not the path, means the answer describes the file that will be
    // read even if the name is changed meanwhile.
    if (::fstat(fd.get(), &st) != 0) return FailErrno("stat " + path + ": ", errno);
    if (S_ISDIR(st.st_mode)) return FailErrno("read " + path + ": ", EISDIR);
    if (!S_ISREG(st.st_mode)) return Fail("open " + path + ": not a regular file (" + FileKind(st.st_mode) + ")");
    // Reads of a regular file never block; the flag only mattered for the open.
    (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

std::string OctalMode(mode_t mode) {
    char buf[8];
    // The mask drops the file type bits and keeps setuid, setgid and sticky: 0100644 prints as
    // "0644".
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

}  // namespace

namespace {

std::unexpected<Error> NotOwnedOnly(const std::string& path, const struct stat& st, uid_t owner) {
    const std::string owners = owner == 0 ? "root" : "root or uid " + std::to_string(owner);
    return Fail("bad ownership or modes for directory " + path + " (mode " + OctalMode(st.st_mode) + ", owner uid " +
                std::to_string(st.st_uid) + "): it and every directory above it must be owned by " + owners +
                " and writable by no one else");
}

}  // namespace

Status CheckOwnedDir(const std::string& dir, uid_t owner) {
    std::string path = dir;
    for (bool first = true;; first = false) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return FailErrno("stat " + path + ": ", errno);
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool sticky = (st.st_mode & S_ISVTX) != 0;
        const bool trusted = st.st_uid == 0 || st.st_uid == owner;
        // The sticky bit excuses parents only: /tmp with mode 1777 passes above /tmp/x but fails
        // when it is `dir` itself.
        if (!S_ISDIR(st.st_mode) || !trusted || (othersWrite && (first || !sticky)))
            return NotOwnedOnly(path, st, owner);
        if (path == "/" || path.empty()) return Ok();
        const auto slash = path.find_last_of('/');
        // One step up per round: "/srv/app" is followed by "/srv" and then "/", where the walk
        // ends.
        path = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        if (path == ".") {
            // A relative path: its parents are those of the working directory.
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd) == nullptr) return FailErrno("getcwd: ", errno);
            // The working directory is absolute, so the walk now climbs to "/" as well. `first`
            // turns false, so it is judged as a parent.
            path = cwd;
        }
    }
}

namespace {

// Makes a rename inside `dir` survive a crash. Best effort: the new content is
// already on disk, and some file systems refuse fsync on a directory.
void SyncDir(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

}  // namespace

Result<AtomicFile> AtomicFile::Create(const std::string& path, mode_t newMode, FileContent content) {
    AtomicFile f;
    f.path_ = path;
    auto slash = path.rfind('/');
    f.dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string tmpl = TempTemplate(f.dir_, BaseName(path));
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return FailErrno("open " + path + ": ", errno);
    f.fd_.reset(fd);
    // Set only once the file exists. From here on an early return makes the destructor remove it;
    // before, the empty path stops it from unlinking.
    f.tempPath_ = tmpl;

    struct stat st {};
    mode_t mode = newMode;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        // EPERM is tolerated: a process that may not give files away goes on with the owner the
        // temporary file already has.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) return FailErrno("chown " + tmpl + ": ", errno);
    }
    // Applies to a mode taken over from the old file too: an existing 0644 becomes 0600.
    if (content == FileContent::Credentials) mode &= ~mode_t{077};
    // Comes after fchown, because a change of owner can clear the setuid and setgid bits.
    if (::fchmod(fd, mode) != 0) return FailErrno("chmod " + tmpl + ": ", errno);
    return f;
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)),
      dir_(std::move(o.dir_)),
      tempPath_(std::move(o.tempPath_)),
      fd_(std::move(o.fd_)),
      done_(o.done_) {
    // The file now belongs to the new object; otherwise the moved-from destructor could unlink it.
    o.done_ = true;
}

AtomicFile::~AtomicFile() {
    if (!done_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

Status AtomicFile::Write(std::string_view data) {
    auto st = WriteAll(fd_.get(), data);
    // WriteAll knows no path, so the error is rebuilt from its errno with the target's name.
    if (!st) return FailErrno("write " + path_ + ": ", st.error().Errno());
    return Ok();
}

Status AtomicFile::Commit() {
    // The content must reach the disk before the rename, or a crash could leave `path` pointing at
    // incomplete data.
    if (::fsync(fd_.get()) != 0) return FailErrno("sync " + path_ + ": ", errno);
    // release() comes first so that the destructor does not close the same number again, which may
    // by then belong to another file.
    if (::close(fd_.release()) != 0) return FailErrno("close " + path_ + ": ", errno);
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) return FailErrno("rename " + path_ + ": ", errno);
    // Set only after the rename, so a failure in any earlier step leaves the temporary file for
    // the destructor to remove.
    done_ = true;
    SyncDir(dir_);
    return Ok();
}

Status MkdirAll(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Ok();
        return Fail(Error::FromErrno("mkdir " + path + ": not a directory", ENOTDIR));
    }
    // Trailing slashes are skipped to find the real parent: "/a/b/" gives slash 3 and parentEnd 2,
    // so "/a" is made first. A parentEnd of 0 means the parent is the root, which ends the
    // recursion.
    auto slash = path.find_last_not_of('/');
    if (slash != std::string::npos) {
        auto parentEnd = path.rfind('/', slash);
        if (parentEnd != std::string::npos && parentEnd > 0) {
            TRY(MkdirAll(path.substr(0, parentEnd), mode));
        }
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        // Saved because the stat below may overwrite errno.
        int err = errno;
        // Lost a race with another creator: fine when a directory is there now
        // (a dangling symlink or a file in its place is not).
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
        return FailErrno("mkdir " + path + ": ", err);
    }
    return Ok();
}

Status PwriteAll(int fd, std::string_view data, int64_t offset) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailErrno("write: ", errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
        // The offset advances with the data, as pwrite leaves the descriptor's own position alone.
        offset += n;
    }
    return Ok();
}

Status RemoveTree(const std::string& path) {
    std::error_code ec;
    // A path that does not exist is no error for remove_all, so removing it twice succeeds.
    std::filesystem::remove_all(path, ec);
    if (ec) return Fail("failed to remove " + path + ": " + ec.message());
    return Ok();
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Ok();
    // These three mean the flag or the call is not supported; any other errno, EEXIST included, is
    // the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return FailErrno("rename " + from + " " + to + ": ", errno);
    // No atomic no-replace rename here: a hard link fails just as well when `to` exists.
    if (::link(from.c_str(), to.c_str()) != 0) return FailErrno("link " + from + " " + to + ": ", errno);
    // Until this succeeds the file has both names, so a failure here leaves `to` in place as well.
    if (::unlink(from.c_str()) != 0) return FailErrno("unlink " + from + ": ", errno);
    return Ok();
}

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<std::vector<std::string>> ListDir(const std::string& dir, const std::function<bool(std::string_view)>& want) {
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) return FailErrno("open " + dir + ": ", errno);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;  // readdir's end and its failure differ only by errno
        const dirent* e = ::readdir(d.get());
        if (e == nullptr) break;
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || !want(name)) continue;
        // Only a symlink (or an entry of unknown kind) may fail to resolve.
        struct stat st {};
        // Flags of 0 make fstatat follow the link, so a dangling one fails and is skipped. Entries
        // of a known other type are spared the call.
        if ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && ::fstatat(::dirfd(d.get()), e->d_name, &st, 0) != 0)
            continue;
        names.emplace_back(name);
    }
    // The loop breaks right after readdir, so errno is still the one it left: 0 at the end of the
    // directory.
    if (errno != 0) return FailErrno("read " + dir + ": ", errno);
    return names;
}

}  // namespace common

#pragma once
// File-system helpers that keep root's files safe: an owning descriptor and a
// file replaced atomically (readers see the old or the new content, never a mix).

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace common {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Writes all bytes, retrying short writes; the errno is kept on failure.
Status WriteAll(int fd, std::string_view data);

// Writes all of `data` at `offset`, retrying short and interrupted writes.
Status PwriteAll(int fd, std::string_view data, int64_t offset);

// One read of at most `size` bytes, repeated when a signal interrupts it: the
// count read, 0 at end of input. A failure reads "read NAME: <reason>" ("read:
// <reason>" without a name) and keeps the errno.
Result<size_t> ReadSome(int fd, void* buf, size_t size, std::string_view name = {});

// Everything up to end of input, appended to `out`; failures as for ReadSome.
Status ReadAll(int fd, std::string& out, std::string_view name = {});
// The same, failing with "read NAME: larger than the limit of N MiB" once
// more than `limit` bytes arrive (a file that grows, or never ends).
Status ReadAll(int fd, std::string& out, std::string_view name, size_t limit);

// Opens `path` for reading, following symlinks, only when it is a regular
// file: never blocks on a FIFO, never reads a device. A directory fails as
// reading it would ("read PATH: is a directory"), anything else with "open
// PATH: not a regular file (KIND)"; a failed open keeps its errno.
Result<UniqueFd> OpenRegular(const std::string& path);

// What a file holds. Credentials never stay readable by group or others.
enum class FileContent { Plain, Credentials };

// A new version of `path` built in a temporary file beside it. The temporary
// file takes the mode and owner of the existing file (or `newMode` when there
// is none), less the group and other bits for credentials. Commit() flushes
// it to disk and renames it over `path`; without a commit the destructor
// removes it and `path` is untouched. After the rename the directory is
// synced too, so that the rename itself survives a crash.
class AtomicFile {
public:
    static Result<AtomicFile> Create(const std::string& path, mode_t newMode, FileContent content = FileContent::Plain);
    AtomicFile(AtomicFile&& o) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();
    Status Write(std::string_view data);
    Status Commit();
    const std::string& TempPath() const { return tempPath_; }

private:
    AtomicFile() = default;
    std::string path_;
    std::string dir_;
    std::string tempPath_;
    UniqueFd fd_;
    bool done_ = false;
};

// Fails unless `dir` and every directory above it is owned by root (or by
// `owner`, when that is another account) and writable by no one else, so that
// no other user can put a file of their own under a name inside it. A parent
// with the sticky bit (/tmp) may be writable by all: others cannot rename or
// remove what its owner made there. The error names the first path at fault
// with its mode and owner.
Status CheckOwnedDir(const std::string& dir, uid_t owner);

// Creates the directory and its missing parents with `mode`.
Status MkdirAll(const std::string& path, mode_t mode);

// Removes `path` and everything below it.
Status RemoveTree(const std::string& path);

// Gives `from` the name `to` unless `to` exists (then the error carries EEXIST
// and nothing changes). Uses an atomic no-replace rename, or a hard link and
// an unlink where the file system lacks it.
Status RenameNoReplace(const std::string& from, const std::string& to);

// The names in directory `dir` that `want` takes and that stat reaches (a
// symlink to nothing is left out), in directory order; "." and ".." never.
Result<std::vector<std::string>> ListDir(const std::string& dir, const std::function<bool(std::string_view)>& want);

}  // namespace common

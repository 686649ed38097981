#pragma once
// File-system pieces of a download: the private temp folder that lives as
// long as one run, positioned writes, and the move of the finished file to
// its name without replacing anything that appeared there meanwhile.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace download {

// A directory "temp-<random decimal>" (mode 0700) inside `parent`, removed
// with everything in it when the object goes away.
class TempFolder {
public:
    static common::Result<TempFolder> Create(const std::string& parent);
    TempFolder(TempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    ~TempFolder();
    const std::string& Path() const { return path_; }
private:
    explicit TempFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Removes `path` and everything below it.
common::Status RemoveTree(const std::string& path);

// Writes all of `data` at `offset`, retrying short and interrupted writes.
common::Status PwriteAll(int fd, std::string_view data, int64_t offset);

// Gives `from` the name `to` unless `to` exists (then the error carries EEXIST
// and nothing changes). Uses an atomic no-replace rename, or a hard link and
// an unlink where the file system lacks it.
common::Status RenameNoReplace(const std::string& from, const std::string& to);

// Whether the final file may take `path`: only when a status query on it fails
// with "not found" (a dangling symlink counts as present). A name longer than
// the file system allows says so instead of "file already exists: %s".
common::Status CheckNameIsFree(const std::string& path);

}  // namespace download

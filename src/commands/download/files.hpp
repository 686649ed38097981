#pragma once
// File-system pieces of a download: the private temp folder that lives as
// long as one run, the check that the final name is still free and the one
// that the file fits.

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

// Whether the final file may take `path`: only when a status query on it fails
// with "not found" (a dangling symlink counts as present). A name longer than
// the file system allows says so instead of "file already exists: %s".
common::Status CheckNameIsFree(const std::string& path);

// Whether the file system of `dir` has room for `size` bytes, before any of
// them is fetched: a size the server claims must not fill the disk or be
// taken on trust.
common::Status CheckRoomFor(const std::string& dir, int64_t size);

}  // namespace download

#include "download/files.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "common/path.hpp"
#include "debug/debug.hpp"

namespace download {

common::Result<TempFolder> TempFolder::Create(const std::string& parent) {
    std::random_device rd;
    std::uniform_int_distribution<uint32_t> dist;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string path = common::JoinPath({parent, "temp-" + std::to_string(dist(rd))});
        if (::mkdir(path.c_str(), 0700) == 0) return TempFolder(path);
        if (errno != EEXIST) {
            int err = errno;
            return common::Wrapf("failed to create temp folder: ",
                                 common::FailErrno("mkdir " + path + ": ", err).error());
        }
    }
    return common::Wrapf("failed to create temp folder: ",
                         common::FailErrno("mkdir " + parent + "/temp-*: ", EEXIST).error());
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    auto st = RemoveTree(path_);
    if (!st) {
        debug::Printf("Error removing temp folder: %s\n", st.error());
        return;
    }
    debug::Printf("Temp folder removed: %s\n", path_);
}

common::Status RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return common::Fail("failed to remove temp folder: " + ec.message());
    return common::Ok();
}

common::Status PwriteAll(int fd, std::string_view data, int64_t offset) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return common::FailErrno("write: ", errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return common::Ok();
}

common::Status RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return common::Ok();
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return common::FailErrno("rename " + from + " " + to + ": ", errno);
    // No atomic no-replace rename here: a hard link fails just as well when `to` exists.
    if (::link(from.c_str(), to.c_str()) != 0) return common::FailErrno("link " + from + " " + to + ": ", errno);
    if (::unlink(from.c_str()) != 0) return common::FailErrno("unlink " + from + ": ", errno);
    return common::Ok();
}

common::Status CheckNameIsFree(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return common::Ok();
    if (errno == ENAMETOOLONG) return common::Fail("file name too long: " + path);
    return common::Fail("file already exists: " + path);
}

}  // namespace download

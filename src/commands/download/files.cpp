#include "download/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "common/fs.hpp"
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
    auto st = common::RemoveTree(path_);
    if (!st) {
        debug::Printf("Error removing temp folder: %s\n", st.error());
        return;
    }
    debug::Printf("Temp folder removed: %s\n", path_);
}

common::Status CheckNameIsFree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return common::Ok();
    if (errno == ENAMETOOLONG) return common::Fail("file name too long: " + path);
    return common::Fail("file already exists: " + path);
}

}  // namespace download

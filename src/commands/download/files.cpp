/*
 * Claims a private directory by letting mkdir itself decide whether a random name is free, and
 * deletes the tree when the owning object dies. The two checks share no state with the folder.
 * They only query the file system and change or reserve nothing, so their answer describes the
 * moment of the call.
 */
#include "download/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
        // Only a taken name is worth another draw; a different error, such as a missing parent,
        // would come back for the next name too.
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
    // A moved-from folder has an empty path, so only the last holder deletes the tree.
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

common::Status CheckRoomFor(const std::string& dir, int64_t size) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0)
        return common::FailErrno("failed to check free space in " + dir + ": ", errno);
    // root may also fill the blocks kept back for it
    const uint64_t blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    // The block counts are in units of f_frsize: 1000 free blocks of 4096 bytes give 4096000.
    const uint64_t free = blocks * fs.f_frsize;
    // The sign is tested before the cast, which would turn a negative size into a huge one; zero
    // and below are refused however much is free.
    if (size > 0 && static_cast<uint64_t>(size) <= free) return common::Ok();
    return common::Fail("not enough space in " + dir + ": the file has " + std::to_string(size) + " bytes, " +
                        std::to_string(free) + " bytes are free");
}

}  // namespace download

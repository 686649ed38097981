/*
 * Names temporary files and finds leftovers by that name. TempTarget undoes TempTemplate on a bare
 * directory entry, and RemoveStaleTempFiles deletes an entry only when it parses, `owned` accepts
 * the name inside and it is a regular file.
 */
#include "common/tempfiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <memory>

namespace common {
namespace {

constexpr std::string_view kInfix = ".tmp-";
constexpr size_t kRandomLen = 6;  // the XXXXXX that mkstemp fills with letters and digits

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::string TempTemplate(const std::string& dir, std::string_view name) {
    return dir + "/." + std::string(name) + std::string(kInfix) + std::string(kRandomLen, 'X');
}

std::string TempTarget(std::string_view entry) {
    // The shortest match has 13 characters: the dot, a one-letter name, the infix and six random
    // ones.
    if (entry.size() < 1 + 1 + kInfix.size() + kRandomLen || entry[0] != '.') return "";
    std::string_view random = entry.substr(entry.size() - kRandomLen);
    for (char c : random)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) return "";
    // For ".cfg.tmp-Ab12Cd" this leaves "cfg.tmp-", and the name is "cfg".
    std::string_view rest = entry.substr(1, entry.size() - 1 - kRandomLen);
    if (!rest.ends_with(kInfix)) return "";
    return std::string(rest.substr(0, rest.size() - kInfix.size()));
}

Result<int> RemoveStaleTempFiles(const std::string& dir, const std::function<bool(std::string_view name)>& owned) {
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) return FailErrno("open " + dir + ": ", errno);
    int removed = 0;
    errno = 0;
    while (const dirent* e = ::readdir(d.get())) {
        std::string target = TempTarget(e->d_name);
        if (target.empty() || !owned(target)) continue;
        struct stat st {};
        // Not following links means a symlink is judged as itself and left alone.
        if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(::dirfd(d.get()), e->d_name, 0) != 0) {
            if (errno == ENOENT) continue;
            // Files already removed stay removed, but their count is lost.
            return FailErrno("remove " + dir + "/" + e->d_name + ": ", errno);
        }
        ++removed;
    }
    return removed;
}

}  // namespace common

/*
 * Gives tests a uniquely named directory that lives as long as its TempDir object, plus small
 * helpers to write, read and inspect files. Paths are plain strings joined with a slash. Copying
 * is barred because two owners would both delete the same tree.
 */
#pragma once
// A private scratch directory for one test, removed with everything in it.

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testutil {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the name
        // is valid only afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // Cleanup uses the error-code overloads so that a file system failure does not throw out
        // of the destructor.
        std::error_code ec;
        // Tests may leave read-only directories behind; open them up first.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The inner block closes the stream before chmod, which sets the exact mode whatever the umask.
inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << content;
        if (!f) throw std::runtime_error("cannot write " + path);
    }
    ::chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // A path that cannot be examined gives 0, which fails a comparison with any real mode a test
    // expects.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace testutil

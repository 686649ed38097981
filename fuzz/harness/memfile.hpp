#pragma once
// The readers under test open a path: the input is handed over as an
// in-memory file named by /proc/self/fd, so fuzzing does no disk I/O.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

class MemFile {
public:
    explicit MemFile(std::string_view data) : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        for (size_t done = 0; done < data.size();) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    ~MemFile() { ::close(fd_); }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

inline std::string_view AsText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// Stops the run with the finding on standard error (libFuzzer saves the input).
[[noreturn]] inline void Fail(std::string_view what) {
    ::write(2, what.data(), what.size());
    ::write(2, "\n", 1);
    std::abort();
}

}  // namespace fuzz

#include "common/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace common {

namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
}  // namespace

void PreferHugePages(void* data, size_t size) {
    const auto from = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (from + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (from + size) & ~(kHugePage - 1);
    if (begin >= end) return;
    // The advice only changes how the range is backed; refused, it changes nothing.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void ReserveLarge(std::string& s, size_t n) {
    if (n <= s.capacity()) return;
    s.reserve(n);
    PreferHugePages(s.data(), s.capacity());
}

}  // namespace common

#include "common/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace common {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void PreferHugePages(void* data, size_t size) {
    const auto from = reinterpret_cast<uintptr_t>(data);
    const size_t skip = (kHugePage - from % kHugePage) % kHugePage;  // up to the first boundary
    if (skip >= size) return;
    const size_t whole = (size - skip) / kHugePage * kHugePage;
    if (whole == 0) return;
    // The advice only changes how the range is backed; refused, it changes nothing.
    (void)madvise(static_cast<char*>(data) + skip, whole, MADV_HUGEPAGE);
}

void ReserveLarge(std::string& s, size_t n) {
    if (n <= s.capacity()) return;
    s.reserve(n);
    PreferHugePages(s.data(), s.capacity());
}

}  // namespace common

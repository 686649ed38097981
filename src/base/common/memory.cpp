#include "common/memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace common {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a block is the C library's: a mapping of its own would cost
// more than the faults it saves.
constexpr size_t kLargeBlock = size_t{1} << 20;

constexpr size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// A mapping of `size` bytes (a whole number of huge pages) that starts on a
// huge-page boundary: one huge page more is mapped, and what lies before
// the boundary and after the block is given back.
void* MapAligned(size_t size) {
    const size_t mapped = size + kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* start = static_cast<char*>(p);
    const size_t head = RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage) - reinterpret_cast<uintptr_t>(start);
    if (head > 0) munmap(start, head);
    munmap(start + head + size, kHugePage - head);  // head < kHugePage: a tail is always left
    return start + head;
}

}  // namespace

void* AllocateLarge(size_t bytes) {
    if (bytes < kLargeBlock) return ::operator new(bytes);
    if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    const size_t size = RoundUp(bytes, kHugePage);
    void* p = MapAligned(size);
    if (p == nullptr) throw std::bad_alloc();
    // Only advice: refused, the block is served in small pages.
    (void)madvise(p, size, MADV_HUGEPAGE);
    return p;
}

void FreeLarge(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kLargeBlock) return ::operator delete(p);
    munmap(p, RoundUp(bytes, kHugePage));
}

}  // namespace common

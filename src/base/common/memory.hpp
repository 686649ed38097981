#pragma once
// Buffers of tens of megabytes (a product catalogue, its packed form). Each
// 4 KiB page of a fresh buffer costs a page fault when it is first written,
// and on a virtual machine a fault can cost more than filling the page; with
// transparent huge pages one fault serves 2 MiB.
//
// The C library's own large blocks start and end off a huge-page boundary,
// and it writes a header into the first page before the caller could ask
// for huge pages: that first 2 MiB is then served 4 KiB at a time. So large
// buffers are mapped here, on a huge-page boundary, with the advice given
// before any byte is written.

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace common {

// At least `bytes` of fresh memory: from the C library when small, else
// mapped on a huge-page boundary and advised to be backed by huge pages.
// Throws std::bad_alloc like operator new.
void* AllocateLarge(size_t bytes);
// Frees what AllocateLarge(bytes) gave, with the same `bytes`.
void FreeLarge(void* p, size_t bytes) noexcept;

// The standard containers' allocator for such buffers.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    explicit LargeAllocator(const LargeAllocator<U>& /*other*/) noexcept {}
    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
    friend bool operator==(const LargeAllocator& /*a*/, const LargeAllocator& /*b*/) { return true; }
};

using LargeString = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;
template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// Copies `n` bytes from `from` to `to` and returns where they end. A short
// copy (most texts of a table or a list) is two overlapping words of a size
// known here, with no call and no loop.
inline char* CopyShort(char* to, const char* from, size_t n) {
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n > 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {  // one to three bytes: the first, the middle and the last
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
    return to + n;
}

}  // namespace common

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

}  // namespace common

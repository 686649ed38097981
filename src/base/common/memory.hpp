#pragma once
// Buffers of tens of megabytes (a product catalogue, its packed form). Each
// 4 KiB page of a fresh buffer costs a page fault when it is first written,
// and on a virtual machine a fault can cost more than filling the page; with
// transparent huge pages one fault serves 2 MiB.

#include <cstddef>
#include <string>
#include <vector>

namespace common {

// Asks the kernel to back the 2 MiB-aligned part of [data, data+size) with
// huge pages. Only advice: nothing fails, and a small range is left alone.
void PreferHugePages(void* data, size_t size);

// s.reserve(n), with the new room preferring huge pages.
void ReserveLarge(std::string& s, size_t n);

template <class T>
void ReserveLarge(std::vector<T>& v, size_t n) {
    if (n <= v.capacity()) return;
    v.reserve(n);
    PreferHugePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace common

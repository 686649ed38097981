#pragma once
// UTF-8 read strictly: a sequence that is overlong, a surrogate, beyond
// U+10FFFF or cut short is invalid, and callers decide what to show instead.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace text {

// Decodes the UTF-8 sequence at s[i]: its length, or 0 when it is invalid.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp);
bool ValidUtf8(std::string_view s);

// The length of the run of printable ASCII (space to tilde) at s[i]. Most of
// any text is such a run, so it is read eight bytes at a time.
inline size_t PrintableASCIIRun(std::string_view s, size_t i) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = kOnes * 0x80;
    // The high bit of each byte of `w` that is not printable ASCII: one with
    // the high bit, or whose low seven bits are below a space or DEL. The
    // sums stay within each byte, so every byte is judged alone.
    auto stops = [](uint64_t w) {
        const uint64_t low = w & ~kHigh;
        return (w | ~(low + kOnes * 0x60) | (low + kOnes)) & kHigh;
    };
    auto word = [&](size_t at) {
        uint64_t w = 0;
        std::memcpy(&w, s.data() + at, 8);
        if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);  // byte i at bits 8i
        return w;
    };
    const size_t start = i;
    for (; i + 8 <= s.size(); i += 8)
        if (const uint64_t stop = stops(word(i)); stop != 0)
            return i - start + static_cast<size_t>(std::countr_zero(stop)) / 8;
    if (i == s.size()) return i - start;
    if (s.size() < 8) {
        while (i < s.size() && s[i] >= 0x20 && s[i] < 0x7F) ++i;
        return i - start;
    }
    // The last eight bytes, without those before i.
    const size_t last = s.size() - 8;
    const uint64_t stop = stops(word(last)) & (~uint64_t{0} << (8 * (i - last)));
    if (stop == 0) return s.size() - start;
    return last + static_cast<size_t>(std::countr_zero(stop)) / 8 - start;
}

}  // namespace text

#pragma once
// Percent-coding ("%XX", upper-case hex) of URL parts and form values. Which
// bytes stay as they are depends on the part, so the caller names them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// A set of byte values, built at compile time from the characters it holds.
class ByteSet {
public:
    constexpr ByteSet() = default;
    constexpr explicit ByteSet(std::string_view chars) {
        for (char c : chars) {
            auto b = static_cast<unsigned char>(c);
            bits_[b / 64] |= uint64_t{1} << (b % 64);
        }
    }
    constexpr ByteSet operator|(const ByteSet& o) const {
        ByteSet s;
        for (size_t i = 0; i < bits_.size(); ++i) s.bits_[i] = bits_[i] | o.bits_[i];
        return s;
    }
    // Every byte value that this set does not hold.
    constexpr ByteSet operator~() const {
        ByteSet s;
        for (size_t i = 0; i < bits_.size(); ++i) s.bits_[i] = ~bits_[i];
        return s;
    }
    constexpr bool Has(char c) const {
        auto b = static_cast<unsigned char>(c);
        return (bits_[b / 64] >> (b % 64)) & 1;
    }

private:
    std::array<uint64_t, 4> bits_{};
};

// ASCII letters and digits and "-", ".", "_", "~": never encoded anywhere.
inline constexpr ByteSet kUnreserved{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"};

// What a URL path holds as it is (RFC 3986 "pchar" and "/"): unreserved
// characters, sub-delimiters, ":", "@" and "/".
inline constexpr ByteSet kPathChars = kUnreserved | ByteSet("!$&'()*+,;=:@/");

// What PercentEncode does with a "%" that starts a valid escape.
enum class Escapes {
    Encode,  // written as "%25" like any byte outside the kept set
    Keep,    // left as it is: the text is already partly encoded
};

// `s` with every byte outside `keep` written as "%XX".
std::string PercentEncode(std::string_view s, const ByteSet& keep, Escapes escapes = Escapes::Encode);

// The position of the first "%" that is not followed by two hex digits, or npos.
size_t FindBadEscape(std::string_view s);

// Every valid "%XX" replaced by its byte; a "%" that starts no valid escape
// stays as it is, and "+" stays "+".
std::string PercentDecode(std::string_view s);

}  // namespace text

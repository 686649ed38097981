/*
 * Converts bytes to padded base64 and back, three bytes to four digits, through a 24-bit group
 * held in a uint32_t. Encoding fills the group from the top and decoding shifts six bits in per
 * digit, so both sides agree on where each byte lies.
 */
#include "text/base64.hpp"

#include <cstdint>

namespace text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the
        // rest of the group.
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        // A group of one byte ends in "==", one of two bytes in "=": "M" becomes "TQ==".
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 0x3F] : '=';
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string* out) {
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    if (clean.size() % 4 != 0) return false;
    // Wrong length leaves *out untouched; a bad digit found later leaves the groups decoded before
    // it.
    out->clear();
    for (size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int pad = 0;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = clean[i + k];
            // Padding counts only as the third or fourth character of the last group; elsewhere
            // '=' has no digit value and fails.
            if (c == '=' && last && k >= 2) {
                ++pad;
                // The shift keeps the real digits in place: "TQ==" gives 19 and 16, and the top
                // byte is 77, "M".
                v <<= 6;
                continue;
            }
            int d = DigitValue(c);
            // A digit after padding, as in "TQ=A", is refused.
            if (d < 0 || pad > 0) return false;
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        *out += static_cast<char>((v >> 16) & 0xFF);
        if (pad < 2) *out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) *out += static_cast<char>(v & 0xFF);
    }
    return true;
}

}  // namespace text

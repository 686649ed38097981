/*
 * Splits a file into fixed-size chunks by integer arithmetic on a chunk id counted from 0, and
 * checks a server's Content-Range against the result. Nothing here keeps state, so calls may come
 * in any order. A file of 25000000 bytes has 3 chunks; chunk 2 asks for bytes 20971520-31457279
 * and must get 20971520-24999999.
 */
#include "download/plan.hpp"

#include <algorithm>
#include <charconv>

#include "common/strings.hpp"
#include "text/escape.hpp"

namespace download {
namespace {

// Parses a whole decimal number without sign.
bool ParseNumber(std::string_view s, int64_t* out) {
    if (s.empty()) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    // from_chars stops at the first foreign character, so the end pointer is compared to refuse
    // "12x"; a number too large for int64_t sets ec.
    return ec == std::errc() && ptr == s.data() + s.size() && *out >= 0;
}

}  // namespace

int64_t ChunkCount(int64_t size) {
    if (size < 1) return 0;
    // Rounded up without adding first: a size near the largest value must not overflow.
    return size / kChunkSize + (size % kChunkSize != 0 ? 1 : 0);
}

std::string RangeHeader(int64_t id) {
    return "bytes=" + std::to_string(ChunkStart(id)) + "-" + std::to_string(ChunkStart(id + 1) - 1);
}

// Clamped at both ends: of 25000000 bytes chunk 0 holds 10485760, chunk 2 holds 4028480, and chunk
// 3, whose difference is negative, holds 0.
int64_t ChunkLength(int64_t id, int64_t size) { return std::clamp<int64_t>(size - ChunkStart(id), 0, kChunkSize); }

common::Status CheckContentRange(std::string_view header, int64_t id, int64_t size) {
    const int64_t first = ChunkStart(id);
    const int64_t last = first + ChunkLength(id, size) - 1;
    // Used for the message only; the numbers are compared one by one because an unknown total
    // passes as well.
    const std::string want = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    auto mismatch = [&] {
        return common::Fail("Content-Range " + text::Quote(header) + " does not match " + text::Quote(want));
    };
    std::string_view h = common::TrimSpace(header);
    if (!common::HasPrefix(h, "bytes ")) return mismatch();
    h.remove_prefix(6);
    size_t dash = h.find('-');
    size_t slash = h.find('/');
    // With the slash before the dash, the length slash - dash - 1 below would wrap around.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return mismatch();
    int64_t gotFirst = 0, gotLast = 0, gotTotal = 0;
    if (!ParseNumber(h.substr(0, dash), &gotFirst) || !ParseNumber(h.substr(dash + 1, slash - dash - 1), &gotLast))
        return mismatch();
    std::string_view total = h.substr(slash + 1);
    // An unknown total ("*") is acceptable; a different one means the file changed.
    if (total != "*" && (!ParseNumber(total, &gotTotal) || gotTotal != size)) return mismatch();
    if (gotFirst != first || gotLast != last) return mismatch();
    return common::Ok();
}

int64_t ContentRangeTotal(std::string_view header) {
    std::string_view h = common::TrimSpace(header);
    size_t slash = h.rfind('/');
    int64_t total = 0;
    if (!common::HasPrefix(h, "bytes ") || slash == std::string_view::npos || !ParseNumber(h.substr(slash + 1), &total))
        return -1;
    return total;
}

}  // namespace download

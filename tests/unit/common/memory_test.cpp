#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "common/memory.hpp"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// The mapping of /proc/self/maps that holds `p`, as [start, end).
std::pair<uintptr_t, uintptr_t> MappingOf(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        uintptr_t start = 0;
        uintptr_t end = 0;
        char dash = 0;
        in >> std::hex >> start >> dash >> end;
        if (start <= at && at < end) return {start, end};
    }
    return {0, 0};
}

TEST(CommonLargeBlocks, LargeOnesStartOnAHugePageAndMapNothingMore) {
    for (const size_t bytes : {size_t{1} << 20, kHugePage - 1, kHugePage, kHugePage + 1, 5 * kHugePage + 3}) {
        auto* p = static_cast<char*>(common::AllocateLarge(bytes));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePage, 0u) << bytes;
        p[0] = 1;
        p[bytes - 1] = 2;
        // The block is a mapping of its own (its advice sets it apart from
        // its neighbours), without the head and tail mapped for the alignment.
        const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        const auto [start, end] = MappingOf(p);
        EXPECT_EQ(start, reinterpret_cast<uintptr_t>(p)) << bytes;
        EXPECT_EQ(end - start, whole) << bytes;
        common::FreeLarge(p, bytes);
    }
}

TEST(CommonLargeBlocks, StringsKeepTheirTextAcrossBothKindsOfBlock) {
    common::LargeString s;
    std::string want;
    for (size_t i = 0; want.size() < 3 * kHugePage; ++i) {
        const std::string piece = std::to_string(i) + ",";
        s += piece;
        want += piece;
    }
    EXPECT_TRUE(std::string_view(s) == want);
    s.resize(10);
    s.shrink_to_fit();  // back to a small block
    EXPECT_EQ(std::string_view(s), want.substr(0, 10));
}

}  // namespace

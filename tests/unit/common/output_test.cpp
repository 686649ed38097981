// Long output leaves in whole pieces: each write the same size, and the rest
// kept in order for the next.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/output.hpp"

namespace {

// The text is passed by reference and cut down to what was not written: ten bytes in pieces of
// four give two writes and leave "ij". An exact multiple leaves nothing.
TEST(WriteWholePieces, WritesOnlyWholePiecesAndKeepsTheRest) {
    struct Case {
        std::string text;
        size_t piece;
        std::vector<std::string> writes;
        std::string kept;
    };
    const Case cases[] = {
        {"", 4, {}, ""},
        {"abc", 4, {}, "abc"},
        {"abcd", 4, {"abcd"}, ""},
        {"abcdefghij", 4, {"abcd", "efgh"}, "ij"},
        {"abcdefgh", 1, {"a", "b", "c", "d", "e", "f", "g", "h"}, ""},
        {"abc", 0, {"a", "b", "c"}, ""},  // as pieces of one byte
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        std::vector<std::string> writes;
        // Each piece is copied at once, since a view kept until the comparison could refer to text
        // the call has since changed.
        auto st = common::WriteWholePieces(text, c.piece, [&](std::string_view s) {
            writes.emplace_back(s);
            return common::Ok();
        });
        EXPECT_TRUE(st) << c.text;
        EXPECT_EQ(writes, c.writes) << c.text;
        EXPECT_EQ(text, c.kept) << c.text;
    }
}

TEST(WriteWholePieces, StopsAtTheFirstFailedWrite) {
    std::string text = "abcdefghij";
    int writes = 0;
    auto st = common::WriteWholePieces(text, 4, [&](std::string_view) -> common::Status {
        ++writes;
        return common::Fail("write: no space left on device");
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "write: no space left on device");
    // Ten bytes hold two whole pieces of four, so a count of one shows that the second was not
    // tried after the failure.
    EXPECT_EQ(writes, 1);
}

}  // namespace

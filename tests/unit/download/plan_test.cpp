/*
 * Tests the arithmetic that cuts a file into chunks of kChunkSize bytes and the check of a
 * server's Content-Range against that cut. Chunk ids start at 0. The same id gives the range to
 * ask for, the length to expect and the only Content-Range that is accepted.
 */
#include "download/plan.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace {

using download::kChunkSize;

TEST(DownloadPlan, ChunkCountsAndRanges) {
    struct Case {
        int64_t size;
        int64_t chunks;
        std::vector<std::string> ranges;
        std::vector<int64_t> lengths;
    };
    // RangeHeader() does not know the file size, so it asks for a full chunk even past the end;
    // ChunkLength() gives what really arrives. For two and a half chunks, id 2 asks for
    // 20971520-31457279 but is 5242880 bytes long.
    const Case cases[] = {
        {1, 1, {"bytes=0-10485759"}, {1}},
        {kChunkSize, 1, {"bytes=0-10485759"}, {kChunkSize}},
        {kChunkSize + 1, 2, {"bytes=0-10485759", "bytes=10485760-20971519"}, {kChunkSize, 1}},
        {kChunkSize * 5 / 2,
         3,
         {"bytes=0-10485759", "bytes=10485760-20971519", "bytes=20971520-31457279"},
         {kChunkSize, kChunkSize, kChunkSize / 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        ASSERT_EQ(download::ChunkCount(c.size), c.chunks);
        for (int64_t id = 0; id < c.chunks; ++id) {
            EXPECT_EQ(download::RangeHeader(id), c.ranges[static_cast<size_t>(id)]);
            EXPECT_EQ(download::ChunkLength(id, c.size), c.lengths[static_cast<size_t>(id)]);
        }
    }
    EXPECT_EQ(download::ChunkCount(0), 0);
    EXPECT_EQ(download::ChunkCount(-1), 0);
    // The largest size counts its chunks without overflowing (found by fuzzing).
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The maximum is odd and the chunk size even, so a rest remains and needs one more chunk.
    // Rounding up by adding kChunkSize - 1 before the division would overflow.
    EXPECT_EQ(download::ChunkCount(kMax), kMax / kChunkSize + 1);
    EXPECT_EQ(download::ChunkCount(std::numeric_limits<int64_t>::min()), 0);
}

TEST(DownloadPlan, ProgressPercentOfThreeChunks) {
    EXPECT_EQ(download::Percent(1, 3), 33);
    // 200 / 3 is cut to 66, not rounded to 67, so 100 is not shown early.
    EXPECT_EQ(download::Percent(2, 3), 66);
    EXPECT_EQ(download::Percent(3, 3), 100);
}

TEST(DownloadPlan, ContentRangeMustCoverExactlyTheChunk) {
    const int64_t size = kChunkSize * 5 / 2;  // last chunk: 20971520-26214399
    struct Case {
        const char* header;
        int64_t id;
        bool ok;
    };
    // The last chunk must end at the file's real last byte, although the request reached further.
    // A total of "*" is accepted, but a stated one must equal the size.
    const Case cases[] = {
        {"bytes 0-10485759/26214400", 0, true},
        {"bytes 20971520-26214399/26214400", 2, true},
        {"bytes 20971520-26214399/*", 2, true},
        {" bytes 10485760-20971519/26214400 ", 1, true},
        {"bytes 0-10485759/26214400", 1, false},         // another chunk's bytes
        {"bytes 20971520-31457279/26214400", 2, false},  // past the end of the file
        {"bytes 20971520-26214398/26214400", 2, false},  // one byte short
        {"bytes 0-10485759/30000000", 0, false},         // the file changed size
        {"bytes */26214400", 0, false},
        {"", 0, false},
        {"bytes 0-10485759", 0, false},
        {"items 0-10485759/26214400", 0, false},
        {"bytes -1-10485759/26214400", 0, false},
        {"bytes 0-1048575x/26214400", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(download::CheckContentRange(c.header, c.id, size).has_value(), c.ok);
    }
}

TEST(DownloadPlan, ContentRangeOfAOneByteFile) {
    EXPECT_TRUE(download::CheckContentRange("bytes 0-0/1", 0, 1));
    // Both ends are inclusive, so one byte is 0-0. Echoing the requested end is refused.
    EXPECT_FALSE(download::CheckContentRange("bytes 0-10485759/1", 0, 1));
}

}  // namespace

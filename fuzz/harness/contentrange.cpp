// The download's size arithmetic and its check of a 206 answer's
// Content-Range, over every size a Content-Length can give (the HTTP reader
// takes at most 18 digits) and any header text.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "download/plan.hpp"
#include "memfile.hpp"

namespace {

constexpr int64_t kMaxSize = 999'999'999'999'999'999;

void CheckPlan(int64_t size) {
    const int64_t n = download::ChunkCount(size);
    // The last chunk must start inside the file (else n is too large) and reach its end (else n is
    // too small). If chunks start at multiples of a chunk size C, 2C+1 bytes need n = 3: with n =
    // 2 the data stops at 2C, with n = 4 the last chunk starts at 3C, past the end.
    if (n < 1 || download::ChunkStart(n - 1) >= size || download::ChunkStart(n - 1) + download::kChunkSize < size)
        fuzz::Fail("chunk count " + std::to_string(n) + " does not cover " + std::to_string(size) + " bytes");
    // Index n is one past the last chunk and must give exactly 0, not a negative length.
    if (download::ChunkLength(n - 1, size) < 1 || download::ChunkLength(n, size) != 0)
        fuzz::Fail("last chunk of " + std::to_string(size) + " bytes is wrong");
    const int64_t pct = download::Percent(n, n);
    if (pct != 100) fuzz::Fail("all chunks make " + std::to_string(pct) + "%");
}

std::string Expected(int64_t id, int64_t size, bool unknownTotal) {
    const int64_t first = download::ChunkStart(id);
    return "bytes " + std::to_string(first) + "-" + std::to_string(first + download::ChunkLength(id, size) - 1) + "/" +
           (unknownTotal ? "*" : std::to_string(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // ChunkCount takes any size: below 1 there is nothing to fetch.
    const int64_t any = in.ConsumeIntegral<int64_t>();
    if (any < 1 && download::ChunkCount(any) != 0) fuzz::Fail("chunks for a size below 1");
    // The result is dropped: sizes here go up to the int64_t maximum, beyond kMaxSize, and only
    // the arithmetic is exercised.
    if (any >= 1) (void)download::ChunkCount(any);

    const int64_t fileSize = in.ConsumeIntegralInRange<int64_t>(1, kMaxSize);
    CheckPlan(fileSize);
    // CheckPlan has already stopped the run for a count below 1, so the upper bound is at least 0;
    // ConsumeIntegralInRange aborts when its minimum exceeds its maximum.
    const int64_t id = in.ConsumeIntegralInRange<int64_t>(0, download::ChunkCount(fileSize) - 1);
    (void)download::RangeHeader(id);
    for (bool unknown : {false, true}) {
        const std::string want = Expected(id, fileSize, unknown);
        if (!download::CheckContentRange(want, id, fileSize)) fuzz::Fail("exact Content-Range refused: " + want);
    }
    // Taken last, because it uses up the input. Either verdict on this header is accepted; a
    // refusal only has its message built.
    const std::string header = in.ConsumeRemainingBytesAsString();
    if (auto st = download::CheckContentRange(header, id, fileSize); !st) (void)st.error().Message();
    return 0;
}

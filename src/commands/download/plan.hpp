#pragma once
// The chunk plan of a download: which bytes each ranged request asks for, how
// many of them must come back, and whether a partial answer covers them.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace download {

inline constexpr int64_t kChunkSize = 10485760;  // 10 MiB
inline constexpr int kMinConcurrency = 1;
inline constexpr int kMaxConcurrency = 20;
inline constexpr int kDefaultConcurrency = 5;

// ceil(size / kChunkSize); 0 for a size below 1.
int64_t ChunkCount(int64_t size);
// Offset of the chunk's first byte.
inline int64_t ChunkStart(int64_t id) { return id * kChunkSize; }
// "bytes=%d-%d" with the unclipped end (id + 1) * kChunkSize - 1: the server
// answers with the bytes that exist.
std::string RangeHeader(int64_t id);
// The bytes of chunk `id` that exist in a file of `size` bytes.
int64_t ChunkLength(int64_t id, int64_t size);

// Checks the Content-Range of a 206 answer ("bytes first-last/total") against
// the bytes chunk `id` of a `size`-byte file must deliver.
common::Status CheckContentRange(std::string_view header, int64_t id, int64_t size);

// The total of a Content-Range value ("bytes first-last/total"); -1 when it
// is unknown ("*") or the value cannot be read.
int64_t ContentRangeTotal(std::string_view header);

// ((done) * 100) / n in integer arithmetic.
inline int64_t Percent(int64_t done, int64_t n) { return n > 0 ? done * 100 / n : 0; }

}  // namespace download

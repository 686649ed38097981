#pragma once
// Every line the program prints goes out through these, each call as one
// write(2) (continued only after a short write), so that output, the debug
// trace and child output never interleave inside a line and keep their order
// when stdout is a pipe.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common {

// One output stream. What people read is written best effort (the result is
// dropped); output for programs (JSON, a script's output) reports a failure.
using Sink = std::function<Status(std::string_view)>;

// Where a run writes: results, progress and warnings to `out`; prompts,
// notices, usage and the final error to `err`.
struct Streams {
    Sink out;
    Sink err;
};

// Long output gathered in `text` goes to `out` in whole pieces of `piece`
// bytes; what is left stays in `text` for the next call or the last write.
// With a piece of whole pages, a file takes each write as whole pages: one
// that ends inside a page costs that page twice, a third more in all.
Status WriteWholePieces(std::string& text, size_t piece, const Sink& out);

// The piece for output of megabytes (a catalogue's list). A fresh file takes
// a 256 KiB write in fewer, larger pages of its cache than four of 64 KiB: a
// 51 MB list writes about 1.5 ms sooner, and the piece still fits the cache.
inline constexpr size_t kLongOutputPiece = size_t{256} << 10;

// The process's standard output and standard error.
Streams StdStreams();

// Best-effort writes to the process's own descriptors, for what no command
// owns (the debug trace, the service's remote messages).
void Out(std::string_view text);
void Err(std::string_view text);

}  // namespace common

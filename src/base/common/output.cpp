#include "common/output.hpp"

#include <algorithm>

#include "common/fs.hpp"

namespace common {

Streams StdStreams() {
    return Streams{[](std::string_view s) { return WriteAll(1, s); },
                   [](std::string_view s) { return WriteAll(2, s); }};
}

Status WriteWholePieces(std::string& text, size_t piece, const Sink& out) {
    piece = std::max<size_t>(piece, 1);  // pieces of nothing would never end
    const std::string_view whole(text);
    size_t sent = 0;
    Status st = Ok();
    for (; st && whole.size() - sent >= piece; sent += piece) st = out(whole.substr(sent, piece));
    text.erase(0, sent);
    return st;
}

void Out(std::string_view text) { (void)WriteAll(1, text); }
void Err(std::string_view text) { (void)WriteAll(2, text); }

}  // namespace common

/*
 * Binds the sinks and the direct writers to descriptors 1 and 2; only the sinks pass WriteAll's
 * status back.
 */
#include "common/output.hpp"

#include "common/fs.hpp"

namespace common {

Streams StdStreams() {
    return Streams{[](std::string_view s) { return WriteAll(1, s); },
                   [](std::string_view s) { return WriteAll(2, s); }};
}

void Out(std::string_view text) { (void)WriteAll(1, text); }
void Err(std::string_view text) { (void)WriteAll(2, text); }

}  // namespace common

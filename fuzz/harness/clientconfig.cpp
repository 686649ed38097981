// The client.yaml reader on arbitrary text. A record it accepts must come
// back unchanged after it is written and read again.

#include <cstddef>
#include <cstdint>

#include "clientconfig/clientconfig.hpp"
#include "configeq.hpp"
#include "memfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto cfg = clientconfig::ParseConfig(fuzz::AsText(data, size));
    if (!cfg) {
        (void)cfg.error().Message();
        return 0;
    }
    const std::string text = clientconfig::Encode(*cfg);
    auto back = clientconfig::ParseConfig(text);
    if (!back) fuzz::Fail("written record does not load: " + back.error().Message() + "\n" + text);
    if (!fuzz::SameRecord(*cfg, *back)) fuzz::Fail("written record loads back different:\n" + text);
    return 0;
}

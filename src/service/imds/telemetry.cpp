// The collection of a process, stored as the service client's telemetry value.

#include <chrono>
#include <mutex>

#include "client/client.hpp"
#include "debug/debug.hpp"
#include "imds/imds.hpp"

namespace imds {

void CollectAndSetIMDS() {
    static std::once_flag once;
    // call_once makes late callers wait until the first collection is stored.
    std::call_once(once, [] {
        auto text = Collect(Context::WithTimeout(std::chrono::seconds(5)));
        if (!text) {
            debug::Printf("Could not collect cloud telemetry data: %s\n", text.error());
            return;
        }
        if (text->empty()) return;
        client::SetIMDSData(*text);
        debug::Printf("IMDS telemetry data collected\n");
    });
}

}  // namespace imds

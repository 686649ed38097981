// The service's records (products, repositories, error bodies) read from any
// JSON text. A record that is read must be written and read back to the same
// record.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "httperror/httperror.hpp"
#include "memfile.hpp"

namespace {

template <class T>
nlohmann::ordered_json Written(const T& v) {
    return api::ToJSON(v);
}
nlohmann::ordered_json Written(const httperror::ErrorResponse& v) { return httperror::ToJSON(v); }
nlohmann::ordered_json Written(const std::vector<api::V1ListProductsResponse>& v) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : v) out.push_back(api::ToJSON(e));
    return out;
}

template <class T>
common::Status Read(const nlohmann::json& j, T& out) {
    return api::FromJSON(j, out);
}
common::Status Read(const nlohmann::json& j, httperror::ErrorResponse& out) { return httperror::FromJSON(j, out); }

template <class T>
void RoundTrip(const nlohmann::json& j) {
    T first;
    if (auto st = Read(j, first); !st) {
        (void)st.error().Message();
        return;
    }
    const nlohmann::ordered_json written = Written(first);
    const std::string text = api::MarshalIndent(written);
    nlohmann::json again = nlohmann::json::parse(text, nullptr, false);
    if (again.is_discarded()) fuzz::Fail("written record is no JSON:\n" + text);
    T second;
    if (auto st = Read(again, second); !st) fuzz::Fail("written record does not read back: " + st.error().Message() + "\n" + text);
    if (Written(second) != written) fuzz::Fail("written record reads back different:\n" + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nlohmann::json j = nlohmann::json::parse(fuzz::AsText(data, size), nullptr, false);
    if (j.is_discarded()) return 0;
    RoundTrip<api::V1Repository>(j);
    RoundTrip<api::V1ListProductsResponse>(j);
    RoundTrip<api::V1GetProductResponse>(j);
    RoundTrip<std::vector<api::V1ListProductsResponse>>(j);
    RoundTrip<httperror::ErrorResponse>(j);
    return 0;
}

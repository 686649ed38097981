// The service's records (products, repositories, error bodies) read from any
// JSON text. A record that is read must be written and read back to the same
// record. The product list read by the fast parser as the body arrives, with
// every field or only those a table shows, must give what the tree gives: the
// same output byte for byte, or the same error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "api/productlist.hpp"
#include "httperror/httperror.hpp"
#include "jsonread/jsonread.hpp"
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
    if (auto st = Read(again, second); !st)
        fuzz::Fail("written record does not read back: " + st.error().Message() + "\n" + text);
    if (Written(second) != written) fuzz::Fail("written record reads back different:\n" + text);
}

// The list as `list --json` printed it from the tree: the first JSON value
// of the body, its records, their output; or the error. A table's list keeps
// only IDs and names: its products are written without tags or repositories.
std::string ListByTree(const std::string& text, api::ListFields fields) {
    auto j = jsonread::DecodeFirstValue(text);
    if (!j) return "error: " + j.error().Message();
    std::vector<api::V1ListProductsResponse> products;
    if (auto st = api::FromJSON(*j, products); !st) return "error: " + st.error().Message();
    if (fields == api::ListFields::IDAndName) {
        for (auto& p : products) {
            p.Tags.clear();
            p.Repositories.reset();
        }
    }
    return api::MarshalIndent(Written(products)) + "\n";
}

std::string ListWritten(const api::ProductList& list, const common::Status& st) {
    if (!st) return "error: " + st.error().Message();
    std::string out;
    (void)api::WriteProductListJSON(list, [&](std::string_view s) {
        out.append(s);
        return common::Ok();
    });
    return out;
}

// Read in one batch and in batches of a few bytes, where most guessed cuts
// between elements are wrong, from the whole body and from pieces of a few
// bytes, so that read text is dropped.
void ListRead(const std::string& text, api::ListFields fields) {
    const std::string want = ListByTree(text, fields);
    const char* kept = fields == api::ListFields::All ? "every field" : "IDs and names";
    for (const size_t batch : {api::kProductBatchBytes, size_t{16}}) {
        for (const size_t piece : {text.size(), size_t{3}}) {
            api::ProductList list(fields);
            api::ProductListReader reader(list, batch);
            reader.Start(text.size());
            for (size_t at = 0; piece > 0 && at < text.size(); at += piece)
                reader.Feed(std::string_view(text).substr(at, piece));
            const auto st = reader.Finish();
            std::string got = ListWritten(list, st);
            if (got != want)
                fuzz::Fail(std::string("product list of ") + kept + " read in batches of " + std::to_string(batch) +
                           " from pieces of " + std::to_string(piece) + " differs:\n" + got + "\n--- tree:\n" + want);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        const std::string text(fuzz::AsText(data, size));
        ListRead(text, api::ListFields::All);
        ListRead(text, api::ListFields::IDAndName);
    }
    nlohmann::json j = nlohmann::json::parse(fuzz::AsText(data, size), nullptr, false);
    if (j.is_discarded()) return 0;
    RoundTrip<api::V1Repository>(j);
    RoundTrip<api::V1ListProductsResponse>(j);
    RoundTrip<api::V1GetProductResponse>(j);
    RoundTrip<std::vector<api::V1ListProductsResponse>>(j);
    RoundTrip<httperror::ErrorResponse>(j);
    return 0;
}

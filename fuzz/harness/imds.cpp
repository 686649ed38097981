// The four metadata documents decoded from any text. The GCP decoder keeps a
// number's exact text: that text must be the very number the document holds.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "imds/internal.hpp"
#include "memfile.hpp"

namespace {

using nlohmann::json;

// `text` must read as the same number as document[outer][key].
void CheckNumberText(std::string_view body, const char* outer, const char* key, const std::string& text) {
    if (text.empty()) return;
    const json doc = json::parse(body, nullptr, false);
    const json number = json::parse(text, nullptr, false);
    if (!number.is_number()) fuzz::Fail(std::string(key) + " kept as " + text + ", which is no number");
    if (doc.is_discarded() || !doc.contains(outer) || !doc[outer].contains(key) || doc[outer][key] != number)
        fuzz::Fail(std::string(key) + " kept as " + text + ", which the document does not hold there");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body = fuzz::AsText(data, size);
    (void)imds::DecodeAWSIdentityDocument(body);
    (void)imds::DecodeAzureMetadata(body);
    (void)imds::DecodeOCIMetadata(body);
    if (auto gcp = imds::DecodeGCPMetadata(body)) {
        CheckNumberText(body, "instance", "id", gcp->Instance.ID);
        CheckNumberText(body, "project", "numericProjectId", gcp->Project.NumericProjectID);
    }
    return 0;
}

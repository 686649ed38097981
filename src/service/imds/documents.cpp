// Decoding of the metadata answers into the few members the telemetry needs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "imds/internal.hpp"

namespace imds {
namespace {

using nlohmann::json;
using common::Result;
using common::Status;

Result<json> parseJSON(std::string_view body) {
    json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return common::Fail("invalid JSON document");
    return j;
}

// The raw text of every number token of a JSON document, in document order.
// Meaningful only for a document that parses.
std::vector<std::string> numberTokens(std::string_view text) {
    std::vector<std::string> tokens;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = i;
            while (i < text.size() && (text[i] == '-' || text[i] == '+' || text[i] == '.' ||
                                       text[i] == 'e' || text[i] == 'E' || (text[i] >= '0' && text[i] <= '9')))
                ++i;
            tokens.emplace_back(text.substr(start, i - start));
        } else {
            ++i;
        }
    }
    return tokens;
}

// Parses a document whose numbers must keep their exact text: each number is
// stored as a binary value holding its token (JSON itself has no binary values,
// so nothing else can take that form). The parser reports values in document
// order, the same order as the tokens.
Result<json> parseJSONKeepingNumbers(std::string_view body) {
    const std::vector<std::string> tokens = numberTokens(body);
    size_t next = 0;
    bool misaligned = false;
    json::parser_callback_t keepText = [&](int, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::value && value.is_number()) {
            if (next >= tokens.size()) {
                misaligned = true;
                return true;
            }
            const std::string& tok = tokens[next++];
            value = json::binary(json::binary_t::container_type(tok.begin(), tok.end()));
        }
        return true;
    };
    json j = json::parse(body, keepText, /*allow_exceptions=*/false);
    if (j.is_discarded()) return common::Fail("invalid JSON document");
    if (misaligned || next != tokens.size()) return common::Fail("invalid JSON document");
    return j;
}

std::string typeName(const json& v) {
    return v.is_binary() ? std::string("number") : std::string(v.type_name());
}

Status typeError(const json& v, std::string_view where, std::string_view want) {
    return common::Fail("cannot decode " + typeName(v) + " into " + std::string(where) + " of type " +
                        std::string(want));
}

// A member of `obj`, or nullptr when it is absent or null.
const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// Null is taken as absent everywhere, as for a missing member.
Status expectObject(const json& v, std::string_view where) {
    if (v.is_null() || v.is_object()) return {};
    return typeError(v, where, "object");
}

Status readText(const json& obj, const char* key, std::string_view record, std::string& out) {
    const json* v = member(obj, key);
    if (v == nullptr) return {};
    if (!v->is_string()) return typeError(*v, std::string(record) + "." + key, "string");
    out = v->get<std::string>();
    return {};
}

Status readTextList(const json& obj, const char* key, std::string_view record, std::vector<std::string>& out) {
    const json* v = member(obj, key);
    if (v == nullptr) return {};
    const std::string where = std::string(record) + "." + key;
    if (!v->is_array()) return typeError(*v, where, "[]string");
    out.clear();
    for (const json& e : *v) {
        if (e.is_null()) out.emplace_back();
        else if (e.is_string()) out.push_back(e.get<std::string>());
        else return typeError(e, where, "string");
    }
    return {};
}

// A number member of a document parsed with parseJSONKeepingNumbers.
Status readNumberText(const json& obj, const char* key, std::string_view record, std::string& out) {
    const json* v = member(obj, key);
    if (v == nullptr) return {};
    if (!v->is_binary()) return typeError(*v, std::string(record) + "." + key, "number");
    const auto& bytes = v->get_binary();
    out.assign(bytes.begin(), bytes.end());
    return {};
}

// Runs the readers in order and stops at the first failure.
template <class... Steps>
Status all(Steps&&... steps) {
    Status st;
    ((st ? (st = steps(), 0) : 0), ...);
    return st;
}

Status readPlan(const json& obj, std::optional<AzurePlan>& out) {
    const json* v = member(obj, "plan");
    if (v == nullptr) return {};
    if (auto st = expectObject(*v, "azureCompute.plan"); !st) return st;
    AzurePlan p;
    auto st = all([&] { return readText(*v, "name", "AzurePlan", p.Name); },
                  [&] { return readText(*v, "product", "AzurePlan", p.Product); },
                  [&] { return readText(*v, "publisher", "AzurePlan", p.Publisher); });
    if (!st) return st;
    out = std::move(p);
    return {};
}

Status readImageRef(const json& obj, std::optional<AzureImageRef>& out) {
    const json* v = member(obj, "imageReference");
    if (v == nullptr) return {};
    if (auto st = expectObject(*v, "azureCompute.imageReference"); !st) return st;
    AzureImageRef r;
    auto st = all([&] { return readText(*v, "publisher", "AzureImageRef", r.Publisher); },
                  [&] { return readText(*v, "offer", "AzureImageRef", r.Offer); },
                  [&] { return readText(*v, "sku", "AzureImageRef", r.SKU); },
                  [&] { return readText(*v, "version", "AzureImageRef", r.Version); });
    if (!st) return st;
    out = std::move(r);
    return {};
}

Status readLicenses(const json& obj, std::vector<gcpLicense>& out) {
    const json* v = member(obj, "licenses");
    if (v == nullptr) return {};
    if (!v->is_array()) return typeError(*v, "gcpInstance.licenses", "[]gcpLicense");
    out.clear();
    for (const json& e : *v) {
        if (auto st = expectObject(e, "gcpInstance.licenses"); !st) return st;
        gcpLicense lic;
        if (e.is_object()) {
            if (auto st = readText(e, "id", "gcpLicense", lic.ID); !st) return st;
        }
        out.push_back(std::move(lic));
    }
    return {};
}

// The nested record `key` of `obj` ({} when absent or null).
Result<const json*> nested(const json& obj, const char* key, std::string_view where) {
    static const json kEmpty = json::object();
    const json* v = member(obj, key);
    if (v == nullptr) return &kEmpty;
    if (auto st = expectObject(*v, where); !st) return std::unexpected(st.error());
    return v;
}

Result<const json*> topLevel(const json& j, std::string_view record) {
    static const json kEmpty = json::object();
    if (j.is_null()) return &kEmpty;
    if (!j.is_object()) return std::unexpected(typeError(j, record, "object").error());
    return &j;
}

}  // namespace

Result<awsIdentityDocument> decodeAWSIdentityDocument(std::string_view body) {
    auto j = parseJSON(body);
    if (!j) return std::unexpected(j.error());
    auto root = topLevel(*j, "awsIdentityDocument");
    if (!root) return std::unexpected(root.error());
    awsIdentityDocument doc;
    const json& o = **root;
    auto st = all([&] { return readText(o, "instanceId", "awsIdentityDocument", doc.InstanceID); },
                  [&] {
                      return readTextList(o, "marketplaceProductCodes", "awsIdentityDocument",
                                          doc.MarketplaceProductCodes);
                  });
    if (!st) return std::unexpected(st.error());
    return doc;
}

Result<azureMetadata> decodeAzureMetadata(std::string_view body) {
    auto j = parseJSON(body);
    if (!j) return std::unexpected(j.error());
    auto root = topLevel(*j, "azureMetadata");
    if (!root) return std::unexpected(root.error());
    auto compute = nested(**root, "compute", "azureMetadata.compute");
    if (!compute) return std::unexpected(compute.error());
    const json& c = **compute;
    azureMetadata doc;
    azureCompute& out = doc.Compute;
    auto st = all([&] { return readText(c, "subscriptionId", "azureCompute", out.SubscriptionID); },
                  [&] { return readText(c, "vmId", "azureCompute", out.VMID); },
                  [&] { return readText(c, "location", "azureCompute", out.Location); },
                  [&] { return readText(c, "zone", "azureCompute", out.Zone); },
                  [&] { return readText(c, "vmSize", "azureCompute", out.VMSize); },
                  [&] { return readPlan(c, out.Plan); },
                  [&] { return readImageRef(c, out.ImageReference); });
    if (!st) return std::unexpected(st.error());
    return doc;
}

Result<gcpMetadata> decodeGCPMetadata(std::string_view body) {
    auto j = parseJSONKeepingNumbers(body);
    if (!j) return std::unexpected(j.error());
    auto root = topLevel(*j, "gcpMetadata");
    if (!root) return std::unexpected(root.error());
    auto instance = nested(**root, "instance", "gcpMetadata.instance");
    if (!instance) return std::unexpected(instance.error());
    auto project = nested(**root, "project", "gcpMetadata.project");
    if (!project) return std::unexpected(project.error());
    const json& in = **instance;
    const json& pr = **project;
    gcpMetadata doc;
    auto st = all([&] { return readNumberText(in, "id", "gcpInstance", doc.Instance.ID); },
                  [&] { return readText(in, "machineType", "gcpInstance", doc.Instance.MachineType); },
                  [&] { return readText(in, "zone", "gcpInstance", doc.Instance.Zone); },
                  [&] { return readLicenses(in, doc.Instance.Licenses); },
                  [&] { return readText(pr, "projectId", "gcpProject", doc.Project.ProjectID); },
                  [&] {
                      return readNumberText(pr, "numericProjectId", "gcpProject",
                                            doc.Project.NumericProjectID);
                  });
    if (!st) return std::unexpected(st.error());
    return doc;
}

Result<ociMetadata> decodeOCIMetadata(std::string_view body) {
    auto j = parseJSON(body);
    if (!j) return std::unexpected(j.error());
    auto root = topLevel(*j, "ociMetadata");
    if (!root) return std::unexpected(root.error());
    const json& o = **root;
    ociMetadata doc;
    auto st = all([&] { return readText(o, "id", "ociMetadata", doc.ID); },
                  [&] { return readText(o, "compartmentId", "ociMetadata", doc.CompartmentID); },
                  [&] { return readText(o, "region", "ociMetadata", doc.Region); },
                  [&] { return readText(o, "shape", "ociMetadata", doc.Shape); },
                  [&] { return readText(o, "image", "ociMetadata", doc.Image); },
                  [&] { return readText(o, "availabilityDomain", "ociMetadata", doc.AvailabilityDomain); });
    if (!st) return std::unexpected(st.error());
    return doc;
}

}  // namespace imds

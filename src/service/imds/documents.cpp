// Decoding of the metadata answers into the few members the telemetry needs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/try.hpp"
#include "imds/internal.hpp"
#include "jsonread/jsonread.hpp"
#include "text/hex.hpp"

namespace imds {
namespace {

using common::Result;
using common::Status;
using nlohmann::json;

// With exceptions off, a syntax error comes back as a discarded value; turning it into a failure
// here lets the decoders pass it on like the other errors.
Result<json> ParseJSON(std::string_view body) {
    json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return common::Fail("invalid JSON document");
    return j;
}

// The raw text of every number token of a JSON document, in document order.
// Meaningful only for a document that parses.
std::vector<std::string> NumberTokens(std::string_view text) {
    // Works on characters alone, without tracking nesting: outside strings, JSON has a digit or a
    // minus sign only where a number begins. For {"a1":[7,-2.50]} the result is "7" and "-2.50".
    std::vector<std::string> tokens;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            // Strings are skipped whole, keys included, so the digits in "vm-12" give no token. A
            // backslash takes the next character with it; otherwise an escaped quote would end the
            // string early and the digits after it would count as numbers.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (c == '-' || text::IsDigit(c)) {
            size_t start = i;
            // Takes the longest run of number characters, so -1.5e+3 is one token. Two numbers
            // cannot run together, since valid JSON puts a comma, a bracket or white space between
            // them.
            while (i < text.size() && (text[i] == '-' || text[i] == '+' || text[i] == '.' || text[i] == 'e' ||
                                       text[i] == 'E' || text::IsDigit(text[i])))
                ++i;
            tokens.emplace_back(text.substr(start, i - start));
        } else {
            // Passes over punctuation, white space and the words true, false and null. The e in
            // true starts no token, because only a minus sign or a digit does.
            ++i;
        }
    }
    return tokens;
}

// Parses a document whose numbers must keep their exact text: each number is
// stored as a binary value holding its token (JSON itself has no binary values,
// so nothing else can take that form). The parser reports values in document
// order, the same order as the tokens.
Result<json> ParseJSONKeepingNumbers(std::string_view body) {
    const std::vector<std::string> tokens = NumberTokens(body);
    // Index of the token that belongs to the next number the parser reports; the callback moves it
    // on by one for each number.
    size_t next = 0;
    bool misaligned = false;
    json::parser_callback_t keepText = [&](int, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::value && value.is_number()) {
            // More numbers than tokens would read past the end of the list. The flag is set
            // instead, the parse runs on, and the document is refused afterwards.
            if (next >= tokens.size()) {
                misaligned = true;
                return true;
            }
            const std::string& tok = tokens[next++];
            // The parser has already converted the number, and a long one may have been rounded to
            // a double. The token replaces it, so 12345678901234567890123 keeps all of its digits.
            value = json::binary(json::binary_t::container_type(tok.begin(), tok.end()));
        }
        // Returning true keeps the value in the document; false would drop it.
        return true;
    };
    json j = json::parse(body, keepText, /*allow_exceptions=*/false);
    if (j.is_discarded()) return common::Fail("invalid JSON document");
    // The pairing is by position alone, so a count that differs means some number may hold
    // another's text. Both directions are checked: too few tokens by the flag, too many by the
    // index.
    if (misaligned || next != tokens.size()) return common::Fail("invalid JSON document");
    return j;
}

using jsonread::All;
using jsonread::Object;

// Opens the root object for the four decoders. Each of them keeps the parsed document in a local
// variable until its reads are done.
Result<Object> OpenDocument(const json& j, std::string record) {
    return Object::Open(j, jsonread::kMetadataDocument, std::move(record));
}

// A number member of a document parsed with ParseJSONKeepingNumbers.
Status ReadNumberText(const Object& obj, const char* key, std::string& out) {
    // A member that is not found is no error and leaves `out` as it was.
    const json* v = obj.Find(key);
    if (v == nullptr) return {};
    // After ParseJSONKeepingNumbers only a bare number is binary. "id": 4520 gives the text 4520,
    // while "id": "4520" is still a string and fails as a wrong type.
    if (!v->is_binary()) return common::Fail(obj.WrongType(*v, key, jsonread::Want::Number));
    const auto& bytes = v->get_binary();
    out.assign(bytes.begin(), bytes.end());
    return {};
}

// A missing plan leaves `out` empty, which is different from a plan that is present without
// members. The members are read into a local value first, so a failed read leaves no half-filled
// plan in `out`.
Status ReadPlan(const Object& compute, std::optional<AzurePlan>& out) {
    if (compute.Find("plan") == nullptr) return {};
    TRY_ASSIGN(auto v, compute.Nested("plan", "AzurePlan"));
    AzurePlan p;
    TRY(All([&] { return v.Read("name", p.Name); }, [&] { return v.Read("product", p.Product); },
            [&] { return v.Read("publisher", p.Publisher); }));
    out = std::move(p);
    return {};
}

// Follows the same rule as ReadPlan: missing is fine, and `out` is set only after the reads have
// succeeded.
Status ReadImageRef(const Object& compute, std::optional<AzureImageRef>& out) {
    if (compute.Find("imageReference") == nullptr) return {};
    TRY_ASSIGN(auto v, compute.Nested("imageReference", "AzureImageRef"));
    AzureImageRef r;
    TRY(All([&] { return v.Read("publisher", r.Publisher); }, [&] { return v.Read("offer", r.Offer); },
            [&] { return v.Read("sku", r.SKU); }, [&] { return v.Read("version", r.Version); }));
    out = std::move(r);
    return {};
}

// Each list element is opened as an object of its own, with the place of the list passed along,
// and only its id is kept.
Status ReadLicenses(const Object& instance, std::vector<gcpLicense>& out) {
    auto readLicense = [&](const json& e, gcpLicense& lic) -> Status {
        TRY_ASSIGN(auto o, Object::Open(e, jsonread::kMetadataDocument, "gcpLicense", instance.Where("licenses")));
        return o.Read("id", lic.ID);
    };
    std::optional<std::vector<gcpLicense>> licenses;
    TRY(instance.ReadList("licenses", "gcpLicense", licenses, readLicense));
    // When ReadList sets no list, `out` stays as it was.
    if (licenses) out = std::move(*licenses);
    return {};
}

}  // namespace

// Both members sit directly in the root object. Plain ParseJSON is enough, since neither of them
// goes through ReadNumberText.
Result<awsIdentityDocument> DecodeAWSIdentityDocument(std::string_view body) {
    TRY_ASSIGN(auto j, ParseJSON(body));
    TRY_ASSIGN(auto o, OpenDocument(j, "awsIdentityDocument"));
    awsIdentityDocument doc;
    TRY(All([&] { return o.Read("instanceId", doc.InstanceID); },
            [&] { return o.Read("marketplaceProductCodes", doc.MarketplaceProductCodes); }));
    return doc;
}

// Everything is read from the nested compute object, straight into `doc` through the reference.
// collectAzure passes on only the VM id, the plan and the image reference.
Result<azureMetadata> DecodeAzureMetadata(std::string_view body) {
    TRY_ASSIGN(auto j, ParseJSON(body));
    TRY_ASSIGN(auto root, OpenDocument(j, "azureMetadata"));
    TRY_ASSIGN(auto c, root.Nested("compute", "azureCompute"));
    azureMetadata doc;
    azureCompute& out = doc.Compute;
    TRY(All([&] { return c.Read("subscriptionId", out.SubscriptionID); }, [&] { return c.Read("vmId", out.VMID); },
            [&] { return c.Read("location", out.Location); }, [&] { return c.Read("zone", out.Zone); },
            [&] { return c.Read("vmSize", out.VMSize); }, [&] { return ReadPlan(c, out.Plan); },
            [&] { return ReadImageRef(c, out.ImageReference); }));
    return doc;
}

// The instance id and the numeric project id are taken as exact text, which is why this decoder
// parses with ParseJSONKeepingNumbers. That turns every number of the document into a binary
// value, so a further number member has to be read with ReadNumberText too.
Result<gcpMetadata> DecodeGCPMetadata(std::string_view body) {
    TRY_ASSIGN(auto j, ParseJSONKeepingNumbers(body));
    TRY_ASSIGN(auto root, OpenDocument(j, "gcpMetadata"));
    TRY_ASSIGN(auto in, root.Nested("instance", "gcpInstance"));
    TRY_ASSIGN(auto pr, root.Nested("project", "gcpProject"));
    gcpMetadata doc;
    TRY(All([&] { return ReadNumberText(in, "id", doc.Instance.ID); },
            [&] { return in.Read("machineType", doc.Instance.MachineType); },
            [&] { return in.Read("zone", doc.Instance.Zone); }, [&] { return ReadLicenses(in, doc.Instance.Licenses); },
            [&] { return pr.Read("projectId", doc.Project.ProjectID); },
            [&] { return ReadNumberText(pr, "numericProjectId", doc.Project.NumericProjectID); }));
    return doc;
}

// The members are in the root object, with no nested record to open. Of these, collectOCI uses the
// instance id and the image.
Result<ociMetadata> DecodeOCIMetadata(std::string_view body) {
    TRY_ASSIGN(auto j, ParseJSON(body));
    TRY_ASSIGN(auto o, OpenDocument(j, "ociMetadata"));
    ociMetadata doc;
    TRY(All([&] { return o.Read("id", doc.ID); }, [&] { return o.Read("compartmentId", doc.CompartmentID); },
            [&] { return o.Read("region", doc.Region); }, [&] { return o.Read("shape", doc.Shape); },
            [&] { return o.Read("image", doc.Image); },
            [&] { return o.Read("availabilityDomain", doc.AvailabilityDomain); }));
    return doc;
}

}  // namespace imds

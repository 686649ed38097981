/*
 * Converts the service's product and repository records from JSON to structs and back. The
 * FromJSON overloads build on each other: a product reads its repositories through the overload
 * for one repository, and a list reads each element through the one for a list product. The ToJSON
 * overloads build ordered objects, whose member order is the order of the statements, and
 * MarshalIndent makes indented text of such a value.
 */
#include "api/api.hpp"

#include "api/productrecord.hpp"
#include "common/try.hpp"
#include "jsonread/jsonread.hpp"
#include "text/escape.hpp"

namespace api {
namespace {

using jsonread::All;
using jsonread::Object;

common::Result<Object> Open(const nlohmann::json& j, const char* record) {
    return Object::Open(j, jsonread::kServiceRecord, record);
}

// Keeps two cases apart: no list gives null, an empty list gives [].
nlohmann::ordered_json StringList(const std::optional<std::vector<std::string>>& v) {
    if (!v) return nullptr;
    return nlohmann::ordered_json(*v);
}

nlohmann::ordered_json StringMap(const std::map<std::string, std::string>& m) {
    // Begun as an object, so an empty map gives {} and not null.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [k, v] : m) j[k] = v;
    return j;
}

}  // namespace

common::Status FromJSON(const nlohmann::json& j, V1Repository& out) {
    TRY_ASSIGN(const auto o, Open(j, "V1Repository"));
    // The reads are passed as callables because the evaluation order of plain arguments is
    // unspecified; this way All decides when each one runs.
    return All([&] { return o.Read("id", out.ID); }, [&] { return o.Read("name", out.Name); },
               [&] { return o.Read("type", out.Type); }, [&] { return o.Read("rpm_gpg_keys", out.RPMGPGKeys); },
               [&] { return o.Read("rsync_enable", out.RsyncEnable); }, [&] { return o.Read("osid", out.OSID); },
               [&] { return o.Read("os_version", out.OSVersion); }, [&] { return o.Read("os_arch", out.OSArch); },
               [&] { return o.Read("locked", out.Locked); });
}

common::Status FromJSON(const nlohmann::json& j, V1ListProductsResponse& out) {
    return ReadListProduct<Object>(j, out);
}

common::Status FromJSON(const nlohmann::json& j, V1GetProductResponse& out) {
    TRY_ASSIGN(const auto o, Open(j, "V1GetProductResponse"));
    return All([&] { return o.Read("name", out.Name); }, [&] { return o.Read("tags", out.Tags); },
               [&] { return o.Read("description", out.Description); },
               [&] {
                   // The lambda picks the overload for V1Repository; the bare name FromJSON would
                   // be ambiguous as an argument.
                   return o.ReadList("repositories", "V1Repository", out.Repositories,
                                     [](const nlohmann::json& e, V1Repository& r) { return FromJSON(e, r); });
               },
               [&] { return o.Read("postEnableScript", out.PostEnableScript); },
               [&] { return o.Read("deprecationMessage", out.DeprecationMessage); });
}

common::Status FromJSON(const nlohmann::json& j, std::vector<V1ListProductsResponse>& out) {
    // A null list counts as an empty one and clears what `out` held; any other value that is not
    // an array is an error.
    if (j.is_null()) {
        out.clear();
        return common::Ok();
    }
    if (!j.is_array()) return common::Fail("cannot decode " + jsonread::TypeName(j) + " into a list of " + kListRecord);
    // Collected in a local, so `out` keeps its old content when an element fails to decode.
    std::vector<V1ListProductsResponse> items;
    for (const auto& e : j) {
        V1ListProductsResponse item;
        TRY(FromJSON(e, item));
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return common::Ok();
}

nlohmann::ordered_json ToJSON(const V1Repository& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = r.ID;
    j["name"] = r.Name;
    j["type"] = r.Type;
    j["rpm_gpg_keys"] = StringList(r.RPMGPGKeys);
    j["rsync_enable"] = r.RsyncEnable;
    j["osid"] = StringList(r.OSID);
    j["os_version"] = StringList(r.OSVersion);
    j["os_arch"] = StringList(r.OSArch);
    j["locked"] = r.Locked;
    return j;
}

nlohmann::ordered_json ToJSON(const V1ListProductsResponse& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = r.ID;
    j["name"] = r.Name;
    // Empty tags are left out altogether, while "repositories" below is written even when it is
    // null.
    if (!r.Tags.empty()) j["tags"] = StringMap(r.Tags);
    j["repositories"] = StringList(r.Repositories);
    return j;
}

nlohmann::ordered_json ToJSON(const V1GetProductResponse& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["name"] = r.Name;
    if (!r.Tags.empty()) j["tags"] = StringMap(r.Tags);
    j["description"] = r.Description;
    // As in StringList, no list becomes null and an empty one [].
    if (r.Repositories) {
        nlohmann::ordered_json repos = nlohmann::ordered_json::array();
        for (const auto& repo : *r.Repositories) repos.push_back(ToJSON(repo));
        j["repositories"] = std::move(repos);
    } else {
        j["repositories"] = nullptr;
    }
    // An empty script or deprecation message leaves its member out, so a reader must expect either
    // to be absent.
    if (!r.PostEnableScript.empty()) j["postEnableScript"] = r.PostEnableScript;
    if (!r.DeprecationMessage.empty()) j["deprecationMessage"] = r.DeprecationMessage;
    return j;
}

std::string MarshalIndent(const nlohmann::ordered_json& j) {
    // Invalid UTF-8 becomes U+FFFD instead of making dump throw. The HTML escaping works on the
    // finished text; done on the strings before, dump would escape its backslashes again.
    return text::EscapeJSONForHTML(j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace api

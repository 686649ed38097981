/*
 * Looks up members of a JSON object and copies them into typed fields, turning a type mismatch
 * into a failed status. Each Read gets its value through Member, so a missing and a null member
 * look the same to it: it succeeds and leaves the caller's value as it was. ExpectObject has to
 * pass first, because the lookup's fallback asks iterators for keys, which nlohmann allows only on
 * objects.
 */
#include "api/jsonfields.hpp"

#include <limits>

#include "common/strings.hpp"

namespace api::jsonfields {
namespace {

common::Status WrongType(const nlohmann::json& j, const std::string& name, const char* want) {
    return common::Fail("cannot decode " + TypeName(j) + " into member " + name + " (" + want + ")");
}

}  // namespace

const nlohmann::json* Member(const nlohmann::json& obj, const std::string& name) {
    const nlohmann::json* found = nullptr;
    if (auto it = obj.find(name); it != obj.end()) {
        found = &*it;
    } else {
        // Keys iterate in sorted order, so among several inexact matches the smallest wins: for
        // "id", a member "ID" is taken before "Id".
        for (auto it2 = obj.begin(); it2 != obj.end(); ++it2) {
            if (common::EqualFold(it2.key(), name)) {
                found = &*it2;
                break;
            }
        }
    }
    // An exact match that is null ends the search too, even if another spelling holds a value.
    if (found != nullptr && found->is_null()) return nullptr;
    return found;
}

std::string TypeName(const nlohmann::json& j) {
    if (j.is_number()) return "number";
    return j.type_name();
}

common::Status ExpectObject(const nlohmann::json& j, const std::string& record) {
    if (j.is_object() || j.is_null()) return common::Ok();
    return common::Fail("cannot decode " + TypeName(j) + " into " + record);
}

common::Status Read(const nlohmann::json& obj, const std::string& name, std::string& out) {
    const nlohmann::json* m = Member(obj, name);
    if (m == nullptr) return common::Ok();
    if (!m->is_string()) return WrongType(*m, name, "a string");
    out = m->get<std::string>();
    return common::Ok();
}

common::Status Read(const nlohmann::json& obj, const std::string& name, bool& out) {
    const nlohmann::json* m = Member(obj, name);
    if (m == nullptr) return common::Ok();
    if (!m->is_boolean()) return WrongType(*m, name, "a boolean");
    out = m->get<bool>();
    return common::Ok();
}

common::Status Read(const nlohmann::json& obj, const std::string& name, int64_t& out) {
    const nlohmann::json* m = Member(obj, name);
    if (m == nullptr) return common::Ok();
    if (m->is_number_unsigned()) {
        auto v = m->get<uint64_t>();
        // Without this check, 9223372036854775808 would wrap to a negative number in the cast.
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return WrongType(*m, name, "a 64-bit integer");
        out = static_cast<int64_t>(v);
        return common::Ok();
    }
    // Only negative integers get past this; fractions and even 1.0 are floats and fail.
    if (!m->is_number_integer()) return WrongType(*m, name, "an integer");
    out = m->get<int64_t>();
    return common::Ok();
}

common::Status Read(const nlohmann::json& obj, const std::string& name, std::optional<std::vector<std::string>>& out) {
    const nlohmann::json* m = Member(obj, name);
    if (m == nullptr) return common::Ok();
    if (!m->is_array()) return WrongType(*m, name, "a list of strings");
    std::vector<std::string> items;
    for (const auto& e : *m) {
        // A null element keeps its place as an empty string: ["a", null] gives two items.
        if (e.is_null()) {
            items.emplace_back();
            continue;
        }
        if (!e.is_string()) return WrongType(e, name, "a list of strings");
        items.push_back(e.get<std::string>());
    }
    // Assigned only once every element has passed, so a failure leaves the field untouched; []
    // gives a present but empty list, unlike null.
    out = std::move(items);
    return common::Ok();
}

common::Status Read(const nlohmann::json& obj, const std::string& name, std::map<std::string, std::string>& out) {
    const nlohmann::json* m = Member(obj, name);
    if (m == nullptr) return common::Ok();
    if (!m->is_object()) return WrongType(*m, name, "a mapping of strings");
    std::map<std::string, std::string> items;
    for (auto it = m->begin(); it != m->end(); ++it) {
        if (it->is_null()) {
            // Indexing alone creates the key with an empty value.
            items[it.key()];
            continue;
        }
        if (!it->is_string()) return WrongType(*it, name, "a mapping of strings");
        items[it.key()] = it->get<std::string>();
    }
    out = std::move(items);
    return common::Ok();
}

}  // namespace api::jsonfields

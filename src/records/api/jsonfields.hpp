#pragma once
// Lenient reading of JSON objects into records: a member is found by its exact
// name or else by a name equal without regard to case; null or a missing
// member leaves the field empty; a member of the wrong type fails the record.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace api::jsonfields {

// The member of `obj` for `name`, or nullptr when there is none (or it is null).
const nlohmann::json* Member(const nlohmann::json& obj, const std::string& name);

// The JSON type's name as messages show it ("string", "number", "array", ...).
std::string TypeName(const nlohmann::json& j);

// Fails unless `j` is an object (null is accepted: it fills nothing).
common::Status ExpectObject(const nlohmann::json& j, const std::string& record);

common::Status Read(const nlohmann::json& obj, const std::string& name, std::string& out);
common::Status Read(const nlohmann::json& obj, const std::string& name, bool& out);
common::Status Read(const nlohmann::json& obj, const std::string& name, int64_t& out);
common::Status Read(const nlohmann::json& obj, const std::string& name, std::optional<std::vector<std::string>>& out);
common::Status Read(const nlohmann::json& obj, const std::string& name, std::map<std::string, std::string>& out);

// A list member whose elements are records read by `fromJSON`.
template <class T, class F>
common::Status ReadList(const nlohmann::json& obj, const std::string& name, std::optional<std::vector<T>>& out, F fromJSON) {
    const nlohmann::json* m = Member(obj, name);
    if (m == nullptr) return common::Ok();
    if (!m->is_array())
        return common::Fail("cannot decode " + TypeName(*m) + " into member " + name + " (a list)");
    std::vector<T> items;
    for (const auto& e : *m) {
        T item{};
        if (auto st = fromJSON(e, item); !st) return st;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return common::Ok();
}

}  // namespace api::jsonfields

#include "jsonread/dom.hpp"

namespace jsonread {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::string_view DomTypeName(element e) {
    switch (e.type()) {
        case element_type::ARRAY:
            return "array";
        case element_type::OBJECT:
            return "object";
        case element_type::STRING:
            return "string";
        case element_type::BOOL:
            return "boolean";
        case element_type::NULL_VALUE:
            return "null";
        case element_type::INT64:
        case element_type::UINT64:
        case element_type::DOUBLE:
            return "number";
    }
    return "number";
}

common::Result<DomObject> DomObject::Open(element e, Rules rules, std::string_view record) {
    if (e.is_null()) return DomObject(std::nullopt, rules, record);
    simdjson::dom::object obj;
    if (e.get(obj) != simdjson::SUCCESS)
        return common::Fail(Mismatch(DomTypeName(e), record, rules.wording, Want::Object));
    return DomObject(obj, rules, record);
}

std::optional<element> DomObject::Find(std::string_view name) const {
    if (!obj_) return std::nullopt;
    std::optional<element> found;
    MemberPick pick(name, rules_.match);
    for (auto field : *obj_)
        if (pick.Takes(field.key)) found = field.value;
    if (found && found->is_null()) return std::nullopt;
    return found;
}

common::Error DomObject::WrongType(element found, std::string_view name, Want want) const {
    return Mismatch(DomTypeName(found), Where(rules_, record_, name), rules_.wording, want);
}

common::Status DomObject::Read(std::string_view name, std::string& out) const {
    auto m = Find(name);
    if (!m) return common::Ok();
    std::string_view s;
    if (m->get(s) != simdjson::SUCCESS) return common::Fail(WrongType(*m, name, Want::String));
    out.assign(s);
    return common::Ok();
}

common::Status DomObject::Read(std::string_view name, std::optional<std::vector<std::string>>& out) const {
    auto m = Find(name);
    if (!m) return common::Ok();
    simdjson::dom::array arr;
    if (m->get(arr) != simdjson::SUCCESS) return common::Fail(WrongType(*m, name, Want::StringList));
    std::vector<std::string> items;
    items.reserve(arr.size());
    for (element e : arr) {
        std::string_view s;
        if (e.is_null())
            items.emplace_back();
        else if (e.get(s) == simdjson::SUCCESS)
            items.emplace_back(s);
        else
            return common::Fail(WrongType(e, name, Want::StringListElement));
    }
    out = std::move(items);
    return common::Ok();
}

common::Status DomObject::Read(std::string_view name, std::map<std::string, std::string>& out) const {
    auto m = Find(name);
    if (!m) return common::Ok();
    simdjson::dom::object obj;
    if (m->get(obj) != simdjson::SUCCESS) return common::Fail(WrongType(*m, name, Want::StringMap));
    // A repeated key keeps its last value; the values are then checked in
    // key order, so the first wrong one is the one a sorted object shows.
    std::map<std::string_view, element> last;
    for (auto field : obj) last.insert_or_assign(field.key, field.value);
    std::map<std::string, std::string> items;
    for (const auto& [key, value] : last) {
        std::string_view s;
        if (value.is_null())
            items.emplace_hint(items.end(), key, std::string());
        else if (value.get(s) == simdjson::SUCCESS)
            items.emplace_hint(items.end(), key, s);
        else
            return common::Fail(WrongType(value, name, Want::StringMapElement));
    }
    out = std::move(items);
    return common::Ok();
}

}  // namespace jsonread

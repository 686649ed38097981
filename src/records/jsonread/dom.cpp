/*
 * Reads members of a simdjson object into text views, lists and maps. Open turns the parsed
 * element into a DomObject, whose constructor copies the keys and element handles once; the Read
 * overloads then look a name up through Find and convert what it returns. Type failures in Read go
 * through WrongType, which shares Mismatch and Where with the tree's Object, so both word them
 * alike.
 */
#include "jsonread/dom.hpp"

#include <algorithm>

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
        // simdjson splits numbers into three types; messages know one.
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

DomObject::DomObject(std::optional<simdjson::dom::object> obj, Rules rules, std::string_view record)
    : rules_(rules), record_(record) {
    if (!obj) return;
    count_ = obj->size();
    // Up to 8 members live in held_; with 9 or more they all go to more_, and held_ is left
    // unused.
    if (count_ > kHeldMembers) {
        more_.reserve(count_);
        for (auto field : *obj) more_.push_back({field.key, field.value});
        count_ = more_.size();  // the document's count stops at 2^24 - 1
        return;
    }
    size_t i = 0;
    for (auto field : *obj) held_[i++] = {field.key, field.value};
}

const element* DomObject::Find(std::string_view name) const {
    // Chosen again on each call rather than stored: a pointer into held_ would dangle once the
    // DomObject is copied or moved and the old one is gone.
    const Member* members = count_ > kHeldMembers ? more_.data() : held_.data();
    const element* found = nullptr;
    MemberPick pick(name, rules_.match);
    // The walk goes to the end, as a later repeat or exact name may still take the field.
    for (size_t i = 0; i < count_; ++i)
        if (pick.Takes(members[i].key)) found = &members[i].value;
    // Tested after the walk, so {"id": "x", "id": null} reads as missing.
    if (found != nullptr && found->is_null()) return nullptr;
    return found;
}

common::Error DomObject::WrongType(element found, std::string_view name, Want want) const {
    return Mismatch(DomTypeName(found), Where(rules_, record_, name), rules_.wording, want);
}

common::Status DomObject::Read(std::string_view name, std::string_view& out) const {
    const element* m = Find(name);
    if (m == nullptr) return common::Ok();
    if (m->get(out) != simdjson::SUCCESS) return common::Fail(WrongType(*m, name, Want::String));
    return common::Ok();
}

namespace {

// A text item or value: null reads as "".
bool Text(element value, std::string_view& s) {
    if (value.is_null()) {
        s = {};
        return true;
    }
    return value.get(s) == simdjson::SUCCESS;
}

// Whether the keys of `obj` rise strictly, so that they are already in key
// order, each once.
bool KeysRise(simdjson::dom::object obj) {
    std::string_view previous;
    bool first = true;
    for (auto field : obj) {
        // An equal key also ends the run, which sends repeats to the sorting path.
        if (!first && field.key <= previous) return false;
        first = false;
        previous = field.key;
    }
    return true;
}

}  // namespace

common::Status DomObject::Read(std::string_view name, TextList& out) const {
    const element* m = Find(name);
    if (m == nullptr) return common::Ok();
    simdjson::dom::array arr;
    if (m->get(arr) != simdjson::SUCCESS) return common::Fail(WrongType(*m, name, Want::StringList));
    // Set before the items are read, so after a failed item `out` holds the items up to it.
    out.present = true;
    out.items.clear();
    for (element e : arr) {
        std::string_view s;
        if (!Text(e, s)) return common::Fail(WrongType(e, name, Want::StringListElement));
        out.items.push_back(s);
    }
    return common::Ok();
}

common::Status DomObject::Read(std::string_view name, TextMap& out) const {
    const element* m = Find(name);
    if (m == nullptr) return common::Ok();
    simdjson::dom::object obj;
    if (m->get(obj) != simdjson::SUCCESS) return common::Fail(WrongType(*m, name, Want::StringMap));
    out.clear();
    // Keys already in order need no copy and no sort, and the first wrong value met is also the
    // first in key order.
    if (KeysRise(obj)) {
        for (auto field : obj) {
            std::string_view s;
            if (!Text(field.value, s)) return common::Fail(WrongType(field.value, name, Want::StringMapElement));
            out.emplace_back(field.key, s);
        }
        return common::Ok();
    }
    // A repeated key keeps its last value; the values are then checked in key
    // order, so that the first wrong one is the one a sorted object shows.
    std::vector<std::pair<std::string_view, element>> fields;
    for (auto field : obj) fields.emplace_back(field.key, field.value);
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < fields.size(); ++i) {
        // {"b": "1", "a": 2, "a": "x"} gives a=x, b=1: the stable sort leaves the 2 before the
        // "x", and it is passed over without a type check.
        if (i + 1 < fields.size() && fields[i + 1].first == fields[i].first) continue;  // a later one wins
        std::string_view s;
        if (!Text(fields[i].second, s)) return common::Fail(WrongType(fields[i].second, name, Want::StringMapElement));
        out.emplace_back(fields[i].first, s);
    }
    return common::Ok();
}

}  // namespace jsonread

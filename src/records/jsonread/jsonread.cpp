#include "jsonread/jsonread.hpp"

#include <limits>

#include "common/strings.hpp"
#include "common/try.hpp"

namespace jsonread {
namespace {

using nlohmann::json;

// The wanted type in Wording::Member, inside the parentheses ("" for none).
const char* MemberPhrase(Want want) {
    switch (want) {
        case Want::String:
            return "a string";
        case Want::Boolean:
            return "a boolean";
        case Want::Integer:
            return "an integer";
        case Want::Int64:
            return "a 64-bit integer";
        case Want::Number:
            return "a number";
        case Want::StringList:
        case Want::StringListElement:
            return "a list of strings";
        case Want::StringMap:
        case Want::StringMapElement:
            return "a mapping of strings";
        case Want::List:
            return "a list";
        case Want::Object:
            return "";
    }
    return "";
}

// The wanted type in Wording::Field, after "of type".
std::string FieldType(Want want, std::string_view itemRecord) {
    switch (want) {
        case Want::String:
        case Want::StringListElement:
        case Want::StringMapElement:
            return "string";
        case Want::Boolean:
            return "bool";
        case Want::Integer:
        case Want::Int64:
            return "int64";
        case Want::Number:
            return "number";
        case Want::StringList:
            return "[]string";
        case Want::StringMap:
            return "map[string]string";
        case Want::List:
            return "[]" + std::string(itemRecord);
        case Want::Object:
            return "object";
    }
    return "";
}

const json kNull;

}  // namespace

common::Error Mismatch(std::string_view found, std::string_view where, Wording wording, Want want,
                       std::string_view itemRecord) {
    std::string text = "cannot decode " + std::string(found) + " into " + std::string(where);
    if (wording == Wording::Field) return common::Error(text + " of type " + FieldType(want, itemRecord));
    if (std::string_view phrase = MemberPhrase(want); !phrase.empty()) text += " (" + std::string(phrase) + ")";
    return common::Error(text);
}

std::string Where(Rules rules, std::string_view record, std::string_view name) {
    if (rules.wording == Wording::Member) return "member " + std::string(name);
    return std::string(record) + "." + std::string(name);
}

bool MemberPick::Takes(std::string_view key) {
    if (key == name_) {
        held_ = Held::Exact;
        return true;
    }
    if (match_ != Match::ExactOrFolded || held_ == Held::Exact || !common::EqualFold(key, name_)) return false;
    // Members are kept sorted by name: the first folded match is the least name.
    if (held_ == Held::Folded && key > heldKey_) return false;
    held_ = Held::Folded;
    heldKey_.assign(key);
    return true;
}

std::string TypeName(const json& j) {
    // Metadata documents keep number texts as binary values: still numbers.
    if (j.is_number() || j.is_binary()) return "number";
    return j.type_name();
}

common::Result<Object> Object::Open(const json& j, Rules rules, std::string record, const std::string& where) {
    if (!j.is_object() && !j.is_null())
        return common::Fail(Mismatch(TypeName(j), where.empty() ? record : where, rules.wording, Want::Object));
    return Object(j, rules, std::move(record));
}

const json* Object::Find(std::string_view name) const {
    const json* found = nullptr;
    if (auto it = obj_->find(name); it != obj_->end()) {
        found = &*it;
    } else if (rules_.match == Match::ExactOrFolded) {
        for (auto it2 = obj_->begin(); it2 != obj_->end(); ++it2) {
            if (common::EqualFold(it2.key(), name)) {
                found = &*it2;
                break;
            }
        }
    }
    if (found != nullptr && found->is_null()) return nullptr;
    return found;
}

std::string Object::Where(std::string_view name) const { return jsonread::Where(rules_, record_, name); }

common::Error Object::WrongType(const json& found, std::string_view name, Want want,
                                std::string_view itemRecord) const {
    return Mismatch(TypeName(found), Where(name), rules_.wording, want, itemRecord);
}

common::Status Object::Read(std::string_view name, std::string& out) const {
    const json* m = Find(name);
    if (m == nullptr) return common::Ok();
    if (!m->is_string()) return common::Fail(WrongType(*m, name, Want::String));
    out = m->get<std::string>();
    return common::Ok();
}

common::Status Object::Read(std::string_view name, bool& out) const {
    const json* m = Find(name);
    if (m == nullptr) return common::Ok();
    if (!m->is_boolean()) return common::Fail(WrongType(*m, name, Want::Boolean));
    out = m->get<bool>();
    return common::Ok();
}

common::Status Object::Read(std::string_view name, int64_t& out) const {
    const json* m = Find(name);
    if (m == nullptr) return common::Ok();
    if (m->is_number_unsigned()) {
        auto v = m->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return common::Fail(WrongType(*m, name, Want::Int64));
        out = static_cast<int64_t>(v);
        return common::Ok();
    }
    if (!m->is_number_integer()) return common::Fail(WrongType(*m, name, Want::Integer));
    out = m->get<int64_t>();
    return common::Ok();
}

common::Status Object::Read(std::string_view name, std::vector<std::string>& out) const {
    const json* m = Find(name);
    if (m == nullptr) return common::Ok();
    if (!m->is_array()) return common::Fail(WrongType(*m, name, Want::StringList));
    std::vector<std::string> items;
    for (const auto& e : *m) {
        if (e.is_null())
            items.emplace_back();
        else if (e.is_string())
            items.push_back(e.get<std::string>());
        else
            return common::Fail(WrongType(e, name, Want::StringListElement));
    }
    out = std::move(items);
    return common::Ok();
}

common::Status Object::Read(std::string_view name, std::optional<std::vector<std::string>>& out) const {
    if (Find(name) == nullptr) return common::Ok();
    std::vector<std::string> items;
    TRY(Read(name, items));
    out = std::move(items);
    return common::Ok();
}

common::Status Object::Read(std::string_view name, std::map<std::string, std::string>& out) const {
    const json* m = Find(name);
    if (m == nullptr) return common::Ok();
    if (!m->is_object()) return common::Fail(WrongType(*m, name, Want::StringMap));
    std::map<std::string, std::string> items;
    for (auto it = m->begin(); it != m->end(); ++it) {
        if (it->is_null())
            items[it.key()];
        else if (it->is_string())
            items[it.key()] = it->get<std::string>();
        else
            return common::Fail(WrongType(*it, name, Want::StringMapElement));
    }
    out = std::move(items);
    return common::Ok();
}

common::Result<Object> Object::Nested(std::string_view name, std::string record) const {
    const json* m = Find(name);
    return Open(m == nullptr ? kNull : *m, rules_, std::move(record), Where(name));
}

}  // namespace jsonread

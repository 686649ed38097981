/*
 * Decodes JSON text and reads object members into typed fields, turning a wrong type into an error
 * text. An Object wraps a JSON value without owning it; its Read overloads get the member from
 * Find, which lets a MemberPick choose among differently cased names, and check the type before
 * converting. Mismatch builds the error from the type found, the place named by Where and the
 * phrase for the wanted type. DecodeFirstValue and CheckFirstValue share SyntaxError, so both pass
 * the parser's text through the same escaping.
 */
#include "jsonread/jsonread.hpp"

#include <limits>
#include <sstream>

#include "common/strings.hpp"
#include "common/try.hpp"
#include "text/escape.hpp"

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
        // A wrong item is reported under the list's own name, so it shares the list's phrase.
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
        // Here the wanted type is that of the item itself: string, not []string.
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

// An Object keeps a pointer to its JSON value, so the null that Nested falls back on has to live
// as long as the program.
const json kNull;

// Takes the parser's events and keeps nothing but a syntax error.
class SyntaxOnly : public nlohmann::json_sax<json> {
public:
    // True tells the parser to go on; only parse_error returns false.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // With an event handler the parser reports here instead of throwing, so the error is kept
        // for CheckFirstValue to return.
        error = SyntaxError(ex);
        return false;
    }

    std::optional<common::Error> error;
};

}  // namespace

common::Error SyntaxError(const std::exception& e) { return common::Error(text::ServerText(e.what())); }

common::Result<json> DecodeFirstValue(std::string_view text) {
    std::istringstream in{std::string(text)};
    json j;
    try {
        in >> j;  // stops after the first value
    } catch (const json::exception& e) {
        return common::Fail(SyntaxError(e));
    }
    return j;
}

common::Status CheckFirstValue(std::string_view text) {
    SyntaxOnly events;
    try {
        // The last argument turns strict mode off, so text after the first value is no error, as
        // in DecodeFirstValue.
        json::sax_parse(text.data(), text.data() + text.size(), &events, json::input_format_t::json, false);
    } catch (const json::exception& e) {
        return common::Fail(SyntaxError(e));
    }
    if (events.error) return common::Fail(*events.error);
    return common::Ok();
}

common::Error Mismatch(std::string_view found, std::string_view where, Wording wording, Want want,
                       std::string_view itemRecord) {
    std::string text = "cannot decode " + std::string(found) + " into " + std::string(where);
    // For a list of records named R the Field wording ends in "of type []R".
    if (wording == Wording::Field) return common::Error(text + " of type " + FieldType(want, itemRecord));
    if (std::string_view phrase = MemberPhrase(want); !phrase.empty()) text += " (" + std::string(phrase) + ")";
    return common::Error(text);
}

std::string Where(Rules rules, std::string_view record, std::string_view name) {
    if (rules.wording == Wording::Member) return "member " + std::string(name);
    return std::string(record) + "." + std::string(name);
}

// Takes has already compared the length and the first byte. For the name "id", the keys "ID",
// "Id", "id" in that order give true, false, true: "Id" sorts after the held "ID", and the exact
// name beats both.
bool MemberPick::TakesSameLength(std::string_view key) {
    if (key == name_) {
        held_ = Held::Exact;
        return true;
    }
    if (match_ != Match::ExactOrFolded || held_ == Held::Exact || !common::EqualFold(key, name_)) return false;
    // Members are kept sorted by name: the first folded match is the least name.
    if (held_ == Held::Folded && key > heldKey_) return false;
    // Also reached when the key equals the held one, so a repeated folded name gives its last
    // value.
    held_ = Held::Folded;
    heldKey_ = key;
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
    // Open lets a null value through, and it has no members to walk.
    if (!obj_->is_object()) return nullptr;
    const json* found = nullptr;
    MemberPick pick(name, rules_.match);
    for (auto it = obj_->begin(); it != obj_->end(); ++it)
        if (pick.Takes(it.key())) found = &*it;
    // Applied to the winner alone: {"ID": "x", "id": null} reads as missing, since the exact name
    // won.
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
    // The parser stores non-negative integers as unsigned, so they come this way:
    // 9223372036854775807 fits, and one more fails as "a 64-bit integer". The test has to come
    // first, because is_number_integer is true for unsigned values too.
    if (m->is_number_unsigned()) {
        auto v = m->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return common::Fail(WrongType(*m, name, Want::Int64));
        out = static_cast<int64_t>(v);
        return common::Ok();
    }
    // Negative integers pass; 1.0 is a float and fails, though its value is whole.
    if (!m->is_number_integer()) return common::Fail(WrongType(*m, name, Want::Integer));
    out = m->get<int64_t>();
    return common::Ok();
}

common::Status Object::Read(std::string_view name, std::vector<std::string>& out) const {
    const json* m = Find(name);
    if (m == nullptr) return common::Ok();
    if (!m->is_array()) return common::Fail(WrongType(*m, name, Want::StringList));
    // Filled aside, so a wrong item leaves `out` as it was.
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
    // The list reader returns Ok for a missing member too; without this test `out` would become an
    // empty list instead of staying as it was.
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
    // The members are walked in key order, so with several wrong values the one under the least
    // key is reported.
    for (auto it = m->begin(); it != m->end(); ++it) {
        // Indexing alone adds the key with an empty text, so a null value is kept as "".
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
    // A missing member opens as null, so reads on the result leave their fields alone. Where(name)
    // makes a type error name the member in this object rather than `record`.
    return Open(m == nullptr ? kNull : *m, rules_, std::move(record), Where(name));
}

}  // namespace jsonread

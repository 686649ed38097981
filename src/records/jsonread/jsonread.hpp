#pragma once
// Reading the members of JSON objects into the fields of records. A member
// that is missing or null leaves its field as it is; a member of the wrong
// type fails the record. How names match and how a wrong type is worded
// belong to the kind of record: the service's records match leniently, the
// metadata documents exactly, and each keeps the messages it always had.

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/try.hpp"

namespace jsonread {

enum class Match {
    Exact,          // the member's name exactly
    ExactOrFolded,  // the exact name, else the first name equal without regard to case
};

// How a member of the wrong type is reported.
enum class Wording {
    Member,  // "cannot decode string into member code (an integer)"
    Field,   // "cannot decode number into azureCompute.vmId of type string"
};

struct Rules {
    Match match;
    Wording wording;
};

inline constexpr Rules kServiceRecord{Match::ExactOrFolded, Wording::Member};
inline constexpr Rules kMetadataDocument{Match::Exact, Wording::Field};

// What a member should have held, as a type error names it.
enum class Want {
    String,
    Boolean,
    Integer,
    Int64,
    Number,
    StringList,
    StringListElement,
    StringMap,
    StringMapElement,
    List,
    Object,
};

// The JSON type's name as messages show it ("string", "number", "array", ...).
std::string TypeName(const nlohmann::json& j);

// The parser's error as messages show it: the parser's own text, which quotes
// the body where parsing stopped, escaped and cut as any server text.
common::Error SyntaxError(const std::exception& e);

// The first JSON value of `text`; anything after it is ignored.
common::Result<nlohmann::json> DecodeFirstValue(std::string_view text);

// DecodeFirstValue's verdict on the syntax alone, without building the value.
common::Status CheckFirstValue(std::string_view text);

// How a value named `name` of record `record` is named in messages: "member
// id" or "azureCompute.plan".
std::string Where(Rules rules, std::string_view record, std::string_view name);

// The error for a value of the JSON type `found` (as TypeName gives it) at
// `where` where `want` belongs.
common::Error Mismatch(std::string_view found, std::string_view where, Wording wording, Want want,
                       std::string_view itemRecord = "");

// Picks the member that fills one field as its members are walked in order:
// a repeated name keeps its last value, the exact name wins, and with
// ExactOrFolded otherwise the name that sorts first among those equal without
// regard to case. Every object reader finds its members with it.
class MemberPick {
public:
    MemberPick(std::string_view name, Match match) : name_(name), match_(match) {}
    // Whether member `key`, arriving now, takes the field from any earlier one.
    bool Takes(std::string_view key) {
        // Names equal with or without case have the same length and the same
        // first letter but for case: most members are told apart here.
        return key.size() == name_.size() && (key.empty() || MayFold(key[0], name_[0])) && TakesSameLength(key);
    }
    // A new object starts.
    void Reset() { held_ = Held::None; }

private:
    enum class Held { None, Folded, Exact };
    // False when bytes a and b differ even without regard to case (which
    // changes only bit 0x20 of an ASCII letter).
    static bool MayFold(char a, char b) { return ((a ^ b) & ~0x20) == 0; }
    bool TakesSameLength(std::string_view key);

    std::string_view name_;
    Match match_;
    Held held_ = Held::None;
    std::string_view heldKey_;  // its text lies in the object being read, which outlives the pick
};

// Runs the steps in order and stops at the first failure.
template <class... Steps>
common::Status All(Steps&&... steps) {
    common::Status result = common::Ok();
    ((result ? (result = steps(), 0) : 0), ...);
    return result;
}

// One JSON object read as the record `record`. Null reads as an object
// without members. The object refers to the JSON value, which must outlive it.
class Object {
public:
    // Fails unless `j` is an object or null. `where` names the value in the
    // message when it is not the record's own name (a member of a parent).
    static common::Result<Object> Open(const nlohmann::json& j, Rules rules, std::string record,
                                       const std::string& where = "");

    // The member `name`, or nullptr when it is missing or null.
    const nlohmann::json* Find(std::string_view name) const;

    common::Status Read(std::string_view name, std::string& out) const;
    common::Status Read(std::string_view name, bool& out) const;
    common::Status Read(std::string_view name, int64_t& out) const;
    common::Status Read(std::string_view name, std::vector<std::string>& out) const;  // null items read as ""
    common::Status Read(std::string_view name, std::optional<std::vector<std::string>>& out) const;
    common::Status Read(std::string_view name, std::map<std::string, std::string>& out) const;

    // The object member `name` as the record `record`; missing or null gives
    // an object without members.
    common::Result<Object> Nested(std::string_view name, std::string record) const;

    // A list member whose items are records named `itemRecord`, each read
    // by `readItem(const nlohmann::json&, T&)`.
    template <class T, class F>
    common::Status ReadList(std::string_view name, std::string_view itemRecord, std::optional<std::vector<T>>& out,
                            F readItem) const {
        const nlohmann::json* m = Find(name);
        if (m == nullptr) return common::Ok();
        if (!m->is_array()) return common::Fail(WrongType(*m, name, Want::List, itemRecord));
        std::vector<T> items;
        for (const auto& e : *m) {
            T item{};
            TRY(readItem(e, item));
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return common::Ok();
    }

    // The error for a member `name` holding `found` where `want` belongs.
    common::Error WrongType(const nlohmann::json& found, std::string_view name, Want want,
                            std::string_view itemRecord = "") const;

    // How a value of this object is named in messages: "member id" or "azureCompute.plan".
    std::string Where(std::string_view name) const;

private:
    Object(const nlohmann::json& j, Rules rules, std::string record)
        : obj_(&j), rules_(rules), record_(std::move(record)) {}

    const nlohmann::json* obj_;
    Rules rules_;
    std::string record_;
};

}  // namespace jsonread

#pragma once
// The member reader of jsonread.hpp over a document parsed by simdjson, for
// records read in bulk: the same rules (MemberPick finds a member, null reads
// as missing, the first value of the wrong type fails) and the same messages.
// Texts are read as views into the parsed document, valid until the parser
// parses again, so that a record costs no allocation. Only the readers the
// product records need are here.

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "common/error.hpp"
#include "jsonread/jsonread.hpp"

namespace jsonread {

// The JSON type's name as TypeName names it for the same value.
std::string_view DomTypeName(simdjson::dom::element e);

// A list of texts that may be missing or null (`present` false); null items
// read as "".
struct TextList {
    bool present = false;
    std::vector<std::string_view> items;
};

// An object of texts in key order, each key once (a repeated key keeps its
// last value); null values read as "".
using TextMap = std::vector<std::pair<std::string_view, std::string_view>>;

class DomObject {
public:
    // Fails unless `e` is an object or null (which reads as an object without
    // members). `record` must outlive the object.
    static common::Result<DomObject> Open(simdjson::dom::element e, Rules rules, std::string_view record);

    // Each leaves `out` as it was when the member is missing or null.
    common::Status Read(std::string_view name, std::string_view& out) const;
    common::Status Read(std::string_view name, TextList& out) const;
    common::Status Read(std::string_view name, TextMap& out) const;

private:
    DomObject(std::optional<simdjson::dom::object> obj, Rules rules, std::string_view record);

    // The member `name`, or nullptr when it is missing or null.
    const simdjson::dom::element* Find(std::string_view name) const;
    common::Error WrongType(simdjson::dom::element found, std::string_view name, Want want) const;

    // The members (none for null), taken from the document once rather than
    // once for each field read: a record has a handful, held without
    // allocating.
    struct Member {
        std::string_view key;
        simdjson::dom::element value;
    };
    static constexpr size_t kHeldMembers = 8;
    std::array<Member, kHeldMembers> held_;
    std::vector<Member> more_;  // all of them, when there are more
    size_t count_ = 0;
    Rules rules_;
    std::string_view record_;
};

}  // namespace jsonread

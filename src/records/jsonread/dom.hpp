#pragma once
// The member reader of jsonread.hpp over a document parsed whole by simdjson,
// for records read in bulk: the same rules (MemberPick finds a member, null
// reads as missing, the first value of the wrong type fails) and the same
// messages. Only the readers the product records need are here.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "common/error.hpp"
#include "jsonread/jsonread.hpp"

namespace jsonread {

// The JSON type's name as TypeName names it for the same value.
std::string_view DomTypeName(simdjson::dom::element e);

class DomObject {
public:
    // Fails unless `e` is an object or null (which reads as an object without
    // members). `record` must outlive the object.
    static common::Result<DomObject> Open(simdjson::dom::element e, Rules rules, std::string_view record);

    common::Status Read(std::string_view name, std::string& out) const;
    common::Status Read(std::string_view name, std::optional<std::vector<std::string>>& out) const;  // null items: ""
    common::Status Read(std::string_view name, std::map<std::string, std::string>& out) const;

private:
    DomObject(std::optional<simdjson::dom::object> obj, Rules rules, std::string_view record)
        : obj_(obj), rules_(rules), record_(record) {}

    // The member `name`, or nothing when it is missing or null.
    std::optional<simdjson::dom::element> Find(std::string_view name) const;
    common::Error WrongType(simdjson::dom::element found, std::string_view name, Want want) const;

    std::optional<simdjson::dom::object> obj_;  // none: null
    Rules rules_;
    std::string_view record_;
};

}  // namespace jsonread

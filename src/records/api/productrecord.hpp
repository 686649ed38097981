#pragma once
// Internal to api: the one reading of a product list element, for every
// object reader of jsonread (the tree's Object, the parsed document's
// DomObject): its fields in order, each read by the reader's rules.

#include <array>
#include <string_view>

#include "api/api.hpp"
#include "common/try.hpp"
#include "jsonread/jsonread.hpp"

namespace api {

inline constexpr const char* kListRecord = "V1ListProductsResponse";
// Its members, in the order they are read.
inline constexpr std::array<std::string_view, 4> kListFields = {"id", "name", "tags", "repositories"};

// Reads `value` (an object or null) into `out` with the reader `Obj`: a
// V1ListProductsResponse, or a record of the reader's own types with the same
// fields.
template <class Obj, class Value, class Record>
common::Status ReadListProduct(const Value& value, Record& out) {
    TRY_ASSIGN(const auto o, Obj::Open(value, jsonread::kServiceRecord, kListRecord));
    return jsonread::All(
        [&] { return o.Read(kListFields[0], out.ID); }, [&] { return o.Read(kListFields[1], out.Name); },
        [&] { return o.Read(kListFields[2], out.Tags); }, [&] { return o.Read(kListFields[3], out.Repositories); });
}

}  // namespace api

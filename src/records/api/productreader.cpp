// Reading the product list event by event, with the rules FromJSON applies to
// the tree: members matched exactly or else without regard to case, a
// repeated member's last value, null and missing members leaving fields
// empty, and the first member of the wrong type (in field order) failing.

#include <algorithm>

#include "api/productlist.hpp"
#include "jsonread/jsonread.hpp"

namespace api {
namespace {

constexpr std::string_view kRecord = "V1ListProductsResponse";
// The order here is the order of Field: key() casts an index of this array to a Field, and
// EndProduct walks the slots by the same index. kWants must be kept in step too, as MemberMismatch
// takes both by one index.
constexpr std::string_view kFieldNames[] = {"id", "name", "tags", "repositories"};
constexpr jsonread::Want kWants[] = {jsonread::Want::String, jsonread::Want::String, jsonread::Want::StringMap,
                                     jsonread::Want::StringList};

// A number found in field 0 gives "cannot decode number into member id (a string)".
common::Error MemberMismatch(std::string_view found, size_t field) {
    return jsonread::Mismatch(found, jsonread::Where(jsonread::kServiceRecord, kRecord, kFieldNames[field]),
                              jsonread::kServiceRecord.wording, kWants[field]);
}

}  // namespace

ProductListReader::ProductListReader(ProductList& out)
    : out_(out),
      picks_{{kFieldNames[0], jsonread::kServiceRecord.match},
             {kFieldNames[1], jsonread::kServiceRecord.match},
             {kFieldNames[2], jsonread::kServiceRecord.match},
             {kFieldNames[3], jsonread::kServiceRecord.match}} {}

void ProductListReader::Clear() {
    out_.Clear();
    at_ = At::Top;
    skip_ = 0;
    field_ = Field::None;
}

bool ProductListReader::null() { return Value("null", nullptr, false); }
bool ProductListReader::boolean(bool) { return Value("boolean", nullptr, false); }
bool ProductListReader::number_integer(number_integer_t) { return Value("number", nullptr, false); }
bool ProductListReader::number_unsigned(number_unsigned_t) { return Value("number", nullptr, false); }
bool ProductListReader::number_float(number_float_t, const string_t&) { return Value("number", nullptr, false); }
bool ProductListReader::string(string_t& val) { return Value("string", &val, false); }
// Binary counts as a number, as it does in jsonread::TypeName, so both readings give the same
// message.
bool ProductListReader::binary(binary_t&) { return Value("number", nullptr, false); }
bool ProductListReader::start_object(std::size_t) { return Value("object", nullptr, true); }
bool ProductListReader::start_array(std::size_t) { return Value("array", nullptr, true); }

bool ProductListReader::key(string_t& val) {
    if (skip_ > 0) return true;
    if (at_ == At::Tags) {
        tagKey_ = val;
    } else if (at_ == At::Product) {
        // Forgetting the field first makes the value of an unknown or refused key reach
        // ProductValue as None, which skips it.
        field_ = Field::None;
        for (size_t f = 0; f < 4; ++f) {
            // A matching key can still be refused: after "id", a later "ID" does not take the
            // field, so its value is skipped and the exact one stays.
            if (picks_[f].Takes(val)) {
                field_ = static_cast<Field>(f);
                break;
            }
        }
    }
    return true;
}

bool ProductListReader::end_object() {
    if (skip_ > 0) {
        --skip_;
    } else if (at_ == At::Product) {
        EndProduct();
    } else if (at_ == At::Tags) {
        EndTags();
    }
    return true;
}

bool ProductListReader::end_array() {
    if (skip_ > 0) {
        --skip_;
    } else if (at_ == At::List) {
        at_ = At::Done;
    } else if (at_ == At::Repositories) {
        // The slot is settled here because a wrong item does not stop the list: for ["a", 3, true]
        // repoWrong_ keeps "number", the first wrong type.
        Slot& s = slots_[static_cast<size_t>(Field::Repositories)];
        if (repoWrong_.empty())
            s.kind = Slot::Kind::Value;
        else
            s = {Slot::Kind::Wrong, repoWrong_};
        at_ = At::Product;
    }
    return true;
}

// The one path for values of every type. `text` is set for strings alone, and `opens` for objects
// and arrays. The result is true even after a failure: the parser runs on, and At::Done ignores
// what follows.
bool ProductListReader::Value(std::string_view type, const std::string* text, bool opens) {
    if (skip_ > 0) {
        // A container inside a skipped one adds a level and its end event takes it off again, so
        // reading resumes after the outermost end.
        if (opens) ++skip_;
        return true;
    }
    switch (at_) {
        case At::Top:
            if (type == "array") {
                at_ = At::List;
            } else if (type != "null") {
                Fail(common::Error("cannot decode " + std::string(type) + " into a list of " + std::string(kRecord)));
                at_ = At::Done;
            } else {
                at_ = At::Done;
            }
            break;
        case At::List:
            if (type == "object") {
                // The picks remember the names they held in the previous product; without the
                // reset an exact "id" there would make them refuse "ID" here.
                for (auto& p : picks_) p.Reset();
                for (auto& s : slots_) s = Slot{};
                field_ = Field::None;
                at_ = At::Product;
            } else if (type == "null") {
                EndProduct();
            } else {
                Fail(jsonread::Mismatch(type, kRecord, jsonread::kServiceRecord.wording, jsonread::Want::Object));
                at_ = At::Done;
            }
            break;
        case At::Product:
            ProductValue(type, text, opens);
            break;
        case At::Tags:
            TagValue(type, text, opens);
            break;
        case At::Repositories:
            // Entries stay in place between products for reuse; repoCount_, not the size, says how
            // many belong to this one.
            if (repoCount_ == repos_.size()) repos_.emplace_back();
            repos_[repoCount_++] = text != nullptr ? *text : std::string_view();
            if (text == nullptr && type != "null" && repoWrong_.empty()) repoWrong_ = type;
            Skip(opens);
            break;
        case At::Done:
            break;
    }
    return true;
}

void ProductListReader::TagValue(std::string_view type, const std::string* text, bool opens) {
    if (tagCount_ == tags_.size()) tags_.emplace_back();
    Tag& t = tags_[tagCount_++];
    // The entry may be left from an earlier product, so key, value and wrongType are all written
    // anew.
    t.key = tagKey_;
    t.value.clear();
    t.wrongType = {};
    if (text != nullptr)
        t.value = *text;
    else if (type != "null")
        t.wrongType = type;
    Skip(opens);
}

void ProductListReader::ProductValue(std::string_view type, const std::string* text, bool opens) {
    Field f = field_;
    field_ = Field::None;
    if (f == Field::None) {
        Skip(opens);
        return;
    }
    // A repeated member overwrites its slot, and failures wait for EndProduct: {"id": 1, "id":
    // "x"} reads as "x", while a later null empties the field.
    Slot& s = slots_[static_cast<size_t>(f)];
    if (type == "null") {
        s = {Slot::Kind::Null, {}};
        return;
    }
    if ((f == Field::ID || f == Field::Name) && text != nullptr) {
        (f == Field::ID ? id_ : name_) = *text;
        s = {Slot::Kind::Value, {}};
    } else if (f == Field::Tags && type == "object") {
        // Starting from zero drops the entries of an earlier "tags" member in the same product.
        tagCount_ = 0;
        s = {Slot::Kind::Value, {}};  // settled when the object ends
        at_ = At::Tags;
    } else if (f == Field::Repositories && type == "array") {
        repoCount_ = 0;
        repoWrong_ = {};
        at_ = At::Repositories;
    } else {
        s = {Slot::Kind::Wrong, type};
        Skip(opens);
    }
}

void ProductListReader::EndTags() {
    at_ = At::Product;
    auto first = tags_.begin();
    // Entries past tagCount_ are leftovers and must stay out of the sort.
    auto last = first + static_cast<std::ptrdiff_t>(tagCount_);
    // As in the tree: a repeated key keeps its last value, keys come sorted,
    // and the first value of the wrong type in that order fails the member.
    std::stable_sort(first, last, [](const Tag& a, const Tag& b) { return a.key < b.key; });
    // Sorted entries a=1, a=2, b=3 become a=2, b=3 with kept at 2: the second a swaps into place
    // 0, then b into place 1.
    size_t kept = 0;
    for (size_t i = 0; i < tagCount_; ++i) {
        if (kept > 0 && tags_[kept - 1].key == tags_[i].key)
            std::swap(tags_[kept - 1], tags_[i]);
        else
            std::swap(tags_[kept++], tags_[i]);
    }
    tagCount_ = kept;
    Slot& s = slots_[static_cast<size_t>(Field::Tags)];
    // Checked after the repeats are gone, so a wrong value that a later one replaced does not
    // count.
    for (size_t i = 0; i < tagCount_; ++i) {
        if (!tags_[i].wrongType.empty()) {
            s = {Slot::Kind::Wrong, tags_[i].wrongType};
            return;
        }
    }
}

void ProductListReader::EndProduct() {
    at_ = At::List;
    // The failure reported follows field order, not document order: with "name" wrong first and
    // "id" wrong after it, "id" is named.
    for (size_t f = 0; f < 4; ++f) {
        if (slots_[f].kind == Slot::Kind::Wrong) {
            Fail(MemberMismatch(slots_[f].wrongType, f));
            at_ = At::Done;
            return;
        }
    }
    // id_, name_ and the tag and repository entries may still hold an earlier product's data; the
    // slot tells whether they count.
    auto has = [&](Field f) { return slots_[static_cast<size_t>(f)].kind == Slot::Kind::Value; };
    out_.Text(has(Field::ID) ? std::string_view(id_) : std::string_view());
    out_.Text(has(Field::Name) ? std::string_view(name_) : std::string_view());
    const size_t tags = has(Field::Tags) ? tagCount_ : 0;
    out_.Count(tags);
    for (size_t i = 0; i < tags; ++i) {
        out_.Text(tags_[i].key);
        out_.Text(tags_[i].value);
    }
    if (has(Field::Repositories)) {
        // The count is shifted by one so that 0 can mean missing or null: an empty list writes 1,
        // two items write 3.
        out_.Count(repoCount_ + 1);
        for (size_t i = 0; i < repoCount_; ++i) out_.Text(repos_[i]);
    } else {
        out_.Count(0);
    }
    out_.End();
    // A null element: the slots were never set and stay empty for the next one.
    for (auto& s : slots_) s = Slot{};
}

}  // namespace api

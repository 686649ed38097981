#pragma once
// The product list as `list` prints it, kept compact: of each product only
// its ID, name, tags and repository IDs, packed one after another into one
// buffer, read from the service's answer as it arrives (no tree of the whole
// answer, no record objects). The rules are those of FromJSON for a list of
// V1ListProductsResponse, messages included.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "jsonread/jsonread.hpp"
#include "jsonread/push.hpp"

namespace api {

// One product of a ProductList; its texts point into the list.
class ProductView {
public:
    std::string_view ID() const { return id_; }
    std::string_view Name() const { return name_; }
    // The tags in key order (the list keeps them sorted).
    void ForEachTag(const std::function<void(std::string_view, std::string_view)>& f) const;
    size_t TagCount() const { return tagCount_; }
    // False when the product had no list of repositories (written as null).
    bool HasRepositories() const { return hasRepos_; }
    void ForEachRepository(const std::function<void(std::string_view)>& f) const;
    size_t RepositoryCount() const { return repoCount_; }

private:
    friend class ProductList;
    std::string_view id_, name_;
    const char* tags_ = nullptr;
    size_t tagCount_ = 0;
    const char* repos_ = nullptr;
    size_t repoCount_ = 0;
    bool hasRepos_ = false;
};

class ProductList {
public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Every product in order.
    void ForEach(const std::function<void(const ProductView&)>& f) const;
    // Keeps the products for which keep(index) is true, in their order.
    void Keep(const std::function<bool(size_t)>& keep);
    void Clear();

    // Building: a product is its texts and counts in the packed order, then End.
    void Text(std::string_view s);
    void Count(size_t n);
    void End() { ++count_; }

private:
    // Each product: id, name, the tag count and its key and value texts, the
    // repository count plus one (0: none) and its texts; every text and count
    // as a variable-length number (7 bits a byte) and the text's bytes.
    std::string bytes_;
    size_t count_ = 0;
};

// Reads a product list into `out`, event by event.
class ProductListReader : public jsonread::EventReader {
public:
    explicit ProductListReader(ProductList& out);

    bool null() override;
    bool boolean(bool) override;
    bool number_integer(number_integer_t) override;
    bool number_unsigned(number_unsigned_t) override;
    bool number_float(number_float_t, const string_t&) override;
    bool string(string_t& val) override;
    bool binary(binary_t&) override;
    bool start_object(std::size_t) override;
    bool key(string_t& val) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override;

protected:
    void Clear() override;

private:
    enum class At { Top, List, Product, Tags, Repositories, Done };
    enum class Field { ID, Name, Tags, Repositories, None };
    // What one field holds so far: nothing, null, a value, or a value of the
    // wrong type (named by its JSON type).
    struct Slot {
        enum class Kind { Absent, Null, Value, Wrong } kind = Kind::Absent;
        std::string_view wrongType;
    };
    struct Tag {
        std::string key, value;
        std::string_view wrongType;  // empty: a string (or null, read as "")
    };

    // One event for a value (`type` its JSON type name); `opens` for the
    // start of an object or array, whose content is skipped unless taken.
    bool Value(std::string_view type, const std::string* text, bool opens);
    void ProductValue(std::string_view type, const std::string* text, bool opens);
    void TagValue(std::string_view type, const std::string* text, bool opens);
    void EndProduct();
    void EndTags();
    void Skip(bool opens) { skip_ = opens ? 1 : 0; }

    ProductList& out_;
    At at_ = At::Top;
    size_t skip_ = 0;  // depth of a value being skipped
    Field field_ = Field::None;
    jsonread::MemberPick picks_[4];
    Slot slots_[4];
    std::string id_, name_, tagKey_;
    std::vector<Tag> tags_;  // keeps its strings' room between products
    size_t tagCount_ = 0;
    std::vector<std::string> repos_;
    size_t repoCount_ = 0;  // repos_ keeps its strings' room between products
    std::string_view repoWrong_;
};

// Writes the list as api::MarshalIndent writes the same records (two-space
// indent, "<", ">" and "&" escaped), in pieces of about `piece` bytes, with
// the final newline. Stops at the first failed write and returns it.
common::Status WriteProductListJSON(const ProductList& list, const std::function<common::Status(std::string_view)>& out,
                                    size_t piece = size_t{64} * 1024);

}  // namespace api

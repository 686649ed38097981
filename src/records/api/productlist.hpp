#pragma once
// The product list as `list` prints it, kept compact: of each product only
// its ID, name, tags and repository IDs, packed one after another into one
// buffer (a catalogue runs to hundreds of thousands of products). It is read
// from the service's answer as it arrives, by FromJSON's rules, messages
// included.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "common/error.hpp"
#include "common/memory.hpp"
#include "common/output.hpp"

namespace api {

// A list element read from a parsed document (productlist.cpp).
struct ListProductView;

// Reads a packed product's sizes, counts and texts in order: each a
// variable-length number (7 bits a byte), a text its size and its bytes.
class PackedReader {
public:
    explicit PackedReader(const char* p) : p_(p) {}
    size_t Number() {
        size_t n = 0;
        for (int shift = 0;; shift += 7) {
            auto b = static_cast<unsigned char>(*p_++);
            n |= static_cast<size_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return n;
        }
    }
    std::string_view Text() {
        const size_t n = Number();
        std::string_view s(p_, n);
        p_ += n;
        return s;
    }
    const char* Position() const { return p_; }

private:
    const char* p_;
};

// One product of a ProductList; its texts point into the list. Its ID and
// name are read at once, its tags and repositories when asked for (a table
// needs only the first two).
class ProductView {
public:
    std::string_view ID() const { return id_; }
    std::string_view Name() const { return name_; }
    // The rest of the product: the tag count, each tag's key and value in key
    // order (the list keeps them sorted), the repository count plus one (0:
    // the product had no list of repositories, written as null) and each
    // repository.
    PackedReader Details() const { return PackedReader(details_); }
    // The bytes the product takes packed: at least one for each text and
    // count, and one for each byte of a text.
    size_t PackedSize() const { return packedSize_; }
    size_t TagCount() const { return Details().Number(); }
    bool HasRepositories() const;

private:
    friend class ProductList;
    std::string_view id_, name_;
    const char* details_ = nullptr;
    size_t packedSize_ = 0;
};

// What a ProductList keeps of each product: a table shows only the ID and
// name, and a catalogue's tags and repositories take as much room again.
enum class ListFields { All, IDAndName };

class ProductList {
public:
    explicit ProductList(ListFields fields = ListFields::All) : fields_(fields) {}

    ListFields Fields() const { return fields_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Every product in order (a template: it runs once a product).
    template <class F>
    void ForEach(F&& f) const {
        PackedReader p(bytes_.data());
        ProductView v;
        for (size_t i = 0; i < count_; ++i) {
            Decode(p, v);
            f(std::as_const(v));
        }
    }
    // Keeps the products for which keep(index) is true, in their order.
    void Keep(const std::function<bool(size_t)>& keep);
    void Clear();

    // Appends one product.
    void Add(const V1ListProductsResponse& p);
    void Add(const ListProductView& p);
    // Room for `bytes` of packed products; only what is filled takes memory.
    void Reserve(size_t bytes);

private:
    // Reads the ID and name of the product at `p` into `v` and moves `p`
    // past the product.
    static void Decode(PackedReader& p, ProductView& v) {
        const size_t size = p.Number();
        const char* next = p.Position() + size;
        v.id_ = p.Text();
        v.name_ = p.Text();
        v.details_ = p.Position();
        v.packedSize_ = size;
        p = PackedReader(next);
    }
    template <class Tags, class Texts>
    void Append(std::string_view id, std::string_view name, const Tags& allTags, const Texts* allRepos);

    // Each product: the size of what follows, id, name, the tag count and
    // its key and value texts, the repository count plus one (0: none) and
    // its texts; every size and count as a variable-length number (7 bits a
    // byte), every text as its size and bytes.
    common::LargeString bytes_;
    size_t count_ = 0;
    ListFields fields_;  // IDAndName: every product has no tags and no repositories
};

// The list's elements are parsed a batch of about this many bytes at a time,
// so that the parsed form of only one batch is ever held.
inline constexpr size_t kProductBatchBytes = size_t{64} << 10;

// Reads the service's answer as it arrives, the first JSON value of the body,
// as a list of V1ListProductsResponse into `out`, with FromJSON's rules and
// messages (a broken body reports the parser's error, at its line and
// column, even after a member of the wrong type). While the body reads well
// only about two batches of it are held; from a batch that does not read,
// the rest is held for the tree reader.
class ProductListReader {
public:
    explicit ProductListReader(ProductList& out, size_t batch = kProductBatchBytes);
    ~ProductListReader();
    ProductListReader(const ProductListReader&) = delete;
    ProductListReader& operator=(const ProductListReader&) = delete;

    // A new body begins (a retried request starts over): what was read goes.
    // `declared`: the body's length when known, else 0.
    void Start(size_t declared);
    // The body's next piece. Errors wait for Finish, which knows them all.
    void Feed(std::string_view piece);
    // The body has ended: the list is complete, or the error.
    common::Status Finish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a whole body with ProductListReader.
common::Status ReadProductList(std::string_view body, ProductList& out, size_t batch = kProductBatchBytes);

// Writes the list as api::MarshalIndent writes the same records (two-space
// indent, "<", ">" and "&" escaped), in pieces of `piece` bytes (see
// common::WriteWholePieces), then the rest with the final newline. Stops at
// the first failed write and returns it.
common::Status WriteProductListJSON(const ProductList& list, const common::Sink& out,
                                    size_t piece = common::kLongOutputPiece);

}  // namespace api

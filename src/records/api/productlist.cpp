// The compact product list: how products are packed, and its JSON output.

#include "api/productlist.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <simdjson.h>

#include "api/productrecord.hpp"
#include "common/memory.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "jsonread/dom.hpp"
#include "text/escape.hpp"
#include "text/hex.hpp"

namespace api {

// The fields of V1ListProductsResponse as views into the parsed batch, which
// are packed before the next batch is parsed.
struct ListProductView {
    std::string_view ID, Name;
    jsonread::TextMap Tags;
    jsonread::TextList Repositories;
};

namespace {

// The bytes ProductWriter::String escapes.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (size_t c = 0; c < 0x20; ++c) escaped[c] = true;
    for (const char c : {'"', '\\', '<', '>', '&'}) escaped[static_cast<unsigned char>(c)] = true;
    return escaped;
}();

// Writes one product's JSON into room sized beforehand for its worst case.
class ProductWriter {
public:
    explicit ProductWriter(char* at) : p_(at) {}
    void Put(std::string_view s) {
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }
    // A string as nlohmann's serializer writes valid UTF-8 without forcing
    // ASCII, then with "<", ">" and "&" escaped as MarshalIndent does. The
    // parser lets only valid UTF-8 into the list.
    void String(std::string_view s);
    char* End() const { return p_; }

private:
    void Escape(unsigned char c);

    char* p_;
};

void ProductWriter::String(std::string_view s) {
    // A local pointer: a byte written through the member could be the member
    // itself as far as the compiler knows, which would then reload it for
    // every byte.
    char* p = p_;
    *p++ = '"';
    for (const char c : s) {
        if (!kEscaped[static_cast<unsigned char>(c)]) {
            *p++ = c;  // most of any text
            continue;
        }
        p_ = p;
        Escape(static_cast<unsigned char>(c));
        p = p_;
    }
    *p++ = '"';
    p_ = p;
}

void ProductWriter::Escape(unsigned char c) {
    switch (c) {
        case '"':
            return Put("\\\"");
        case '\\':
            return Put("\\\\");
        case '\b':
            return Put("\\b");
        case '\f':
            return Put("\\f");
        case '\n':
            return Put("\\n");
        case '\r':
            return Put("\\r");
        case '\t':
            return Put("\\t");
        default:
            break;
    }
    if (const char* html = text::JSONHTMLEscape(static_cast<char>(c)); html != nullptr) return Put(html);
    std::string code = "\\u";
    text::AppendHex(code, c, 4);
    Put(code);
}

// The most bytes a product's JSON takes: its frame, and each text with every
// byte escaped (six bytes at most), quoted and set off from the others.
size_t JSONBound(const ProductView& p) {
    constexpr size_t kFrame = 128;      // the members' names and the brackets
    constexpr size_t kTextFrame = 16;   // quotes, a comma, an indent, a colon
    constexpr size_t kMostPerByte = 6;  // \u001f
    size_t texts = 2;
    size_t bytes = p.ID().size() + p.Name().size();
    PackedReader details = p.Details();
    for (size_t n = 2 * details.Number(); n > 0; --n, ++texts) bytes += details.Text().size();
    for (size_t n = details.Number(); n > 1; --n, ++texts) bytes += details.Text().size();
    return kFrame + texts * kTextFrame + kMostPerByte * bytes;
}

void WriteProduct(ProductWriter& w, const ProductView& p) {
    w.Put("  {\n    \"id\": ");
    w.String(p.ID());
    w.Put(",\n    \"name\": ");
    w.String(p.Name());
    w.Put(",\n");
    PackedReader details = p.Details();
    if (const size_t tags = details.Number(); tags > 0) {
        w.Put("    \"tags\": {\n");
        for (size_t i = 0; i < tags; ++i) {
            w.Put(i > 0 ? ",\n      " : "      ");
            w.String(details.Text());
            w.Put(": ");
            w.String(details.Text());
        }
        w.Put("\n    },\n");
    }
    w.Put("    \"repositories\": ");
    const size_t stated = details.Number();  // the count plus one; 0: null
    if (stated == 0) {
        w.Put("null");
    } else if (stated == 1) {
        w.Put("[]");
    } else {
        w.Put("[\n");
        for (size_t i = 1; i < stated; ++i) {
            w.Put(i > 1 ? ",\n      " : "      ");
            w.String(details.Text());
        }
        w.Put("\n    ]");
    }
    w.Put("\n  }");
}

void AppendProduct(std::string& out, const ProductView& p) {
    const size_t at = out.size();
    out.resize_and_overwrite(at + JSONBound(p), [&](char* buf, size_t) {
        ProductWriter w(buf + at);
        WriteProduct(w, p);
        return static_cast<size_t>(w.End() - buf);
    });
}

}  // namespace

bool ProductView::HasRepositories() const {
    PackedReader p = Details();
    for (size_t texts = 2 * p.Number(); texts > 0; --texts) p.Text();
    return p.Number() > 0;
}

void ProductList::Keep(const std::function<bool(size_t)>& keep) {
    PackedReader p(bytes_.data());
    size_t to = 0;
    size_t kept = 0;
    ProductView v;
    for (size_t i = 0; i < count_; ++i) {
        const char* from = p.Position();
        Decode(p, v);
        if (!keep(i)) continue;
        auto n = static_cast<size_t>(p.Position() - from);
        std::memmove(bytes_.data() + to, from, n);  // `from` is at or after `to`
        to += n;
        ++kept;
    }
    bytes_.resize(to);
    count_ = kept;
}

void ProductList::Reserve(size_t bytes) { bytes_.reserve(bytes); }

void ProductList::Clear() {
    common::LargeString().swap(bytes_);
    count_ = 0;
}

namespace {

size_t NumberSize(size_t n) {
    size_t size = 1;
    for (; n >= 0x80; n >>= 7) ++size;
    return size;
}

char* PutNumber(char* p, size_t n) {
    for (; n >= 0x80; n >>= 7) *p++ = static_cast<char>((n & 0x7F) | 0x80);
    *p++ = static_cast<char>(n);
    return p;
}

size_t TextSize(std::string_view s) { return NumberSize(s.size()) + s.size(); }

char* PutText(char* p, std::string_view s) {
    p = PutNumber(p, s.size());
    if (s.empty()) return p;  // a missing text has no bytes, not even a pointer to them
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

}  // namespace

template <class Tags, class Texts>
void ProductList::Append(std::string_view id, std::string_view name, const Tags& allTags, const Texts* allRepos) {
    // A list of IDs and names packs every product as one without tags and
    // without repositories.
    static const Tags kNoTags;
    const bool all = fields_ == ListFields::All;
    const Tags& tags = all ? allTags : kNoTags;
    const Texts* repos = all ? allRepos : nullptr;
    // The product's size first: it leads the product, which is then written
    // in place at once.
    size_t rest = TextSize(id) + TextSize(name) + NumberSize(tags.size());
    for (const auto& [k, v] : tags) rest += TextSize(k) + TextSize(v);
    rest += NumberSize(repos != nullptr ? repos->size() + 1 : 0);
    if (repos != nullptr)
        for (const auto& r : *repos) rest += TextSize(r);
    const size_t size = NumberSize(rest) + rest;
    const size_t at = bytes_.size();
    bytes_.resize_and_overwrite(at + size, [&](char* buf, size_t) {
        char* p = PutText(PutText(PutNumber(buf + at, rest), id), name);
        p = PutNumber(p, tags.size());
        for (const auto& [k, v] : tags) p = PutText(PutText(p, k), v);
        p = PutNumber(p, repos != nullptr ? repos->size() + 1 : 0);
        if (repos != nullptr)
            for (const auto& r : *repos) p = PutText(p, r);
        return at + size;  // not the size handed in: g++ 12's library hands in the grown capacity
    });
    ++count_;
}

void ProductList::Add(const V1ListProductsResponse& p) {
    Append(p.ID, p.Name, p.Tags, p.Repositories ? &*p.Repositories : nullptr);
}

void ProductList::Add(const ListProductView& p) {
    Append(p.ID, p.Name, p.Tags, p.Repositories.present ? &p.Repositories.items : nullptr);
}

namespace {

// The list read from the tree: for what the fast parser refuses and the tree
// takes (text after the value, deep nesting, integers beyond 64 bits) and
// for the exact wording of a syntax error, checked first so that a broken
// body never builds a tree.
common::Status ReadByTree(std::string_view body, ProductList& out) {
    TRY(jsonread::CheckFirstValue(body));
    TRY_ASSIGN(const auto j, jsonread::DecodeFirstValue(body));
    std::vector<V1ListProductsResponse> products;
    TRY(FromJSON(j, products));
    for (const auto& p : products) out.Add(p);
    return common::Ok();
}

}  // namespace

namespace {

constexpr std::string_view kBlank = " \t\r\n";

bool IsBlank(std::string_view s) { return s.find_first_not_of(kBlank) == std::string_view::npos; }

// From the opening quote at `i` to its closing quote: one not preceded by an
// odd run of backslashes; npos when the string never ends.
size_t StringEnd(std::string_view s, size_t i) {
    for (;;) {
        i = s.find('"', i + 1);
        if (i == std::string_view::npos) return i;
        size_t slashes = 0;
        while (s[i - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) return i;
    }
}

// Where a batch of the top-level array that starts at `start` (just past the
// opening bracket or a comma between elements) ends: at a comma between
// elements, or at the array's closing bracket (`last`).
struct Cut {
    size_t at = 0;
    bool last = false;
};

// The cut found by following strings and brackets from `start`: the first
// comma between elements at least `batch` bytes on, else the closing
// bracket; none when the text is not an array whose end is found.
std::optional<Cut> ExactCut(std::string_view body, size_t start, size_t batch) {
    size_t depth = 0;
    for (size_t i = start; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') {
            i = StringEnd(body, i);
            if (i == std::string_view::npos) return std::nullopt;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == '}') {
            return std::nullopt;
        } else if (c == ']') {
            return Cut{i, true};
        } else if (c == ',' && depth == 0 && i - start >= batch) {
            return Cut{i, false};
        }
    }
    return std::nullopt;
}

// The likely cut, found without reading what comes before it: the comma of
// the first "}" "," "{" (blanks between) at least `batch` bytes on, as
// products are objects; else the body's last bracket when nothing follows
// it. Both are looked for only up to `batch` bytes further, so that guessing
// costs no more than cutting. Only a guess, which the parse of the batch
// checks: the batch starts outside any string at the array's own depth, so
// it parses as an array only when its end is at that depth outside any
// string too, where a comma or bracket is the array's own.
std::optional<Cut> GuessedCut(std::string_view body, size_t start, size_t batch) {
    const size_t limit = std::min(body.size(), start + 2 * batch);
    for (size_t i = start + batch; i < limit; ++i) {
        i = body.find('}', i);
        if (i >= limit) break;
        const size_t comma = body.find_first_not_of(kBlank, i + 1);
        if (comma == std::string_view::npos || body[comma] != ',') continue;
        const size_t next = body.find_first_not_of(kBlank, comma + 1);
        if (next != std::string_view::npos && body[next] == '{') return Cut{comma, false};
    }
    const size_t end = body.find_last_not_of(kBlank);
    if (end != std::string_view::npos && end >= start && end < limit && body[end] == ']') return Cut{end, true};
    return std::nullopt;
}

// Whether `key`, not one of the fields' names, equals one without regard to
// case: the general reader then decides which member a field takes.
bool FoldsToAField(std::string_view key) {
    return std::any_of(kListFields.begin(), kListFields.end(),
                       [&](std::string_view name) { return common::EqualFold(key, name); });
}

// The element read as a plain text: a string, not null.
bool PlainText(simdjson::dom::element value, std::string_view& out) { return value.get(out) == simdjson::SUCCESS; }

// The common product, read in one walk of its members: an object whose
// members that name a field do so exactly and hold the field's type, not
// null, with tags whose keys rise. Such a product reads the same as the
// general reader reads it (a repeated member keeps its last value there
// too); false, with `out` half read, for any other, which the general
// reader then reads afresh.
bool ReadPlainProduct(simdjson::dom::element e, ListProductView& out) {
    simdjson::dom::object obj;
    if (e.get(obj) != simdjson::SUCCESS) return false;
    for (auto field : obj) {
        const std::string_view key = field.key;
        if (key == kListFields[0]) {
            if (!PlainText(field.value, out.ID)) return false;
        } else if (key == kListFields[1]) {
            if (!PlainText(field.value, out.Name)) return false;
        } else if (key == kListFields[2]) {
            simdjson::dom::object tags;
            if (field.value.get(tags) != simdjson::SUCCESS) return false;
            out.Tags.clear();
            for (auto tag : tags) {
                std::string_view value;
                if (!PlainText(tag.value, value)) return false;
                if (!out.Tags.empty() && tag.key <= out.Tags.back().first) return false;
                out.Tags.emplace_back(tag.key, value);
            }
        } else if (key == kListFields[3]) {
            simdjson::dom::array repos;
            if (field.value.get(repos) != simdjson::SUCCESS) return false;
            out.Repositories.present = true;
            out.Repositories.items.clear();
            for (auto repo : repos) {
                std::string_view value;
                if (!PlainText(repo, value)) return false;
                out.Repositories.items.push_back(value);
            }
        } else if (FoldsToAField(key)) {
            return false;
        }
    }
    return true;
}

// Parses batches of the body as arrays of their own, in place: the byte
// before a batch becomes "[" and the one at its cut "]" for the parse, and
// both are put back after it.
class BatchParser {
public:
    explicit BatchParser(std::span<char> body) : body_(body) {}

    // The elements of body[start, cut.at) as an array; false when they do
    // not parse.
    bool Parse(size_t start, Cut cut, simdjson::dom::array& items);

private:
    std::span<char> body_;
    simdjson::dom::parser parser_;
    std::string copy_;  // a batch too near the body's end for the parser's read-ahead
};

// Sets two bytes of the body for a parse and puts them back on every way out.
class Bracketing {
public:
    Bracketing(std::span<char> body, size_t open, size_t close)
        : body_(body), open_(open), close_(close), before_(body[open]), after_(body[close]) {
        body_[open_] = '[';
        body_[close_] = ']';
    }
    ~Bracketing() {
        body_[open_] = before_;
        body_[close_] = after_;
    }
    Bracketing(const Bracketing&) = delete;
    Bracketing& operator=(const Bracketing&) = delete;

private:
    std::span<char> body_;
    size_t open_, close_;
    char before_, after_;
};

bool BatchParser::Parse(size_t start, Cut cut, simdjson::dom::array& items) {
    const size_t from = start - 1;
    const size_t size = cut.at + 1 - from;
    if (cut.at + 1 + simdjson::SIMDJSON_PADDING > body_.size()) {
        copy_.assign("[").append(body_.data() + start, cut.at - start).append("]");
        copy_.append(simdjson::SIMDJSON_PADDING, ' ');
        return parser_.parse(copy_.data(), size, false).get(items) == simdjson::SUCCESS;
    }
    const Bracketing bracketed(body_, from, cut.at);
    return parser_.parse(body_.data() + from, size, false).get(items) == simdjson::SUCCESS;
}

// Reads the list batch by batch. A batch is cut where a guess says, and
// where the text says when the guessed batch does not parse; a batch that
// does not parse either way, or a text not shaped as an array, goes to the
// tree reader, which words the error.
class BatchReader {
public:
    BatchReader(std::span<char> body, ProductList& out, size_t batch)
        : body_(body.data(), body.size()), out_(out), batch_(batch), parser_(body) {}

    // False when the tree reader must read the body instead.
    bool Read();
    // The first record that failed, when every batch parsed.
    const std::optional<common::Error>& Failed() const { return failed_; }

private:
    bool ReadBatch(size_t start, Cut cut);  // false when it does not parse
    void Take(const simdjson::dom::array& items);

    std::string_view body_;  // read here, changed only by parser_
    ProductList& out_;
    const size_t batch_;
    BatchParser parser_;
    ListProductView product_;
    std::optional<common::Error> failed_;  // a record's; a broken batch later still wins
};

bool BatchReader::Read() {
    size_t start = body_.find_first_not_of(kBlank);
    if (start == std::string_view::npos || body_[start] != '[') return false;
    ++start;
    for (;;) {
        auto cut = GuessedCut(body_, start, batch_);
        if (!cut || !ReadBatch(start, *cut)) {
            cut = ExactCut(body_, start, batch_);
            if (!cut || !ReadBatch(start, *cut)) return false;
        }
        if (cut->last) return true;
        start = cut->at + 1;
    }
}

bool BatchReader::ReadBatch(size_t start, Cut cut) {
    // Only "[]" is a blank batch: "[,1]", "[1,,2]" and "[1,]" are not arrays.
    if (IsBlank(body_.substr(start, cut.at - start)) && (!cut.last || body_[start - 1] != '[')) return false;
    simdjson::dom::array items;
    if (!parser_.Parse(start, cut, items)) return false;
    if (!failed_) Take(items);
    return true;
}

void BatchReader::Take(const simdjson::dom::array& items) {
    auto clear = [this] {
        product_.ID = {};
        product_.Name = {};
        product_.Tags.clear();
        product_.Repositories.present = false;
    };
    for (simdjson::dom::element e : items) {
        clear();
        if (!ReadPlainProduct(e, product_)) {
            clear();
            if (auto st = ReadListProduct<jsonread::DomObject>(e, product_); !st) {
                failed_ = st.error();
                return;
            }
        }
        out_.Add(product_);
    }
}

}  // namespace

common::Status ReadProductList(std::span<char> body, ProductList& out, size_t batch) {
    out.Clear();
    // Packed products are smaller than their JSON text but for the barest
    // ("{}" packs into 5 bytes): the buffer seldom moves, and a move holds
    // it twice for a moment.
    out.Reserve(body.size());
    BatchReader reader(body, out, std::max<size_t>(batch, 1));
    if (!reader.Read()) {
        out.Clear();
        return ReadByTree(std::string_view(body.data(), body.size()), out);
    }
    if (const std::optional<common::Error>& failed = reader.Failed(); failed.has_value()) {
        out.Clear();
        return common::Fail(*failed);
    }
    return common::Ok();
}

common::Status WriteProductListJSON(const ProductList& list, const std::function<common::Status(std::string_view)>& out,
                                    size_t piece) {
    if (list.empty()) return out("[]\n");
    std::string buf = "[\n";
    common::Status st = common::Ok();
    size_t i = 0;
    list.ForEach([&](const ProductView& p) {
        if (!st) return;
        if (i++ > 0) buf += ",\n";
        AppendProduct(buf, p);
        if (buf.size() >= piece) {
            st = out(buf);
            buf.clear();
        }
    });
    TRY(st);
    buf += "\n]\n";
    return out(buf);
}

}  // namespace api

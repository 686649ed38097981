// The compact product list: how products are packed, and its JSON output.

#include "api/productlist.hpp"

#include <cstring>
#include <optional>

#include <simdjson.h>

#include "api/productrecord.hpp"
#include "common/try.hpp"
#include "jsonread/dom.hpp"
#include "text/escape.hpp"
#include "text/hex.hpp"

namespace api {
namespace {

void PutNumber(std::string& out, size_t n) {
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

size_t GetNumber(const char*& p) {
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
        auto b = static_cast<unsigned char>(*p++);
        n |= static_cast<size_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return n;
    }
}

std::string_view GetText(const char*& p) {
    size_t n = GetNumber(p);
    std::string_view s(p, n);
    p += n;
    return s;
}

// Decodes the product at `p` and moves `p` past it.
void Decode(const char*& p, std::string_view& idOut, std::string_view& nameOut, const char*& tags, size_t& tagCount,
            const char*& repos, size_t& repoCount, bool& hasRepos) {
    idOut = GetText(p);
    nameOut = GetText(p);
    tagCount = GetNumber(p);
    tags = p;
    for (size_t i = 0; i < 2 * tagCount; ++i) GetText(p);
    size_t r = GetNumber(p);
    hasRepos = r > 0;
    repoCount = hasRepos ? r - 1 : 0;
    repos = p;
    for (size_t i = 0; i < repoCount; ++i) GetText(p);
}

// A string as nlohmann's serializer writes valid UTF-8 without forcing ASCII,
// then with "<", ">" and "&" escaped as MarshalIndent does. The parser lets
// only valid UTF-8 into the list.
void AppendString(std::string& out, std::string_view s) {
    out += '"';
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case '\b':
                esc = "\\b";
                break;
            case '\f':
                esc = "\\f";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\r':
                esc = "\\r";
                break;
            case '\t':
                esc = "\\t";
                break;
            default:
                esc = text::JSONHTMLEscape(s[i]);
                if (esc == nullptr && c >= 0x20) continue;
        }
        out.append(s.substr(plain, i - plain));
        plain = i + 1;
        if (esc != nullptr) {
            out += esc;
        } else {
            out += "\\u";
            text::AppendHex(out, c, 4);
        }
    }
    out.append(s.substr(plain));
    out += '"';
}

void AppendProduct(std::string& out, const ProductView& p) {
    out += "  {\n    \"id\": ";
    AppendString(out, p.ID());
    out += ",\n    \"name\": ";
    AppendString(out, p.Name());
    out += ",\n";
    if (p.TagCount() > 0) {
        out += "    \"tags\": {\n";
        size_t i = 0;
        p.ForEachTag([&](std::string_view k, std::string_view v) {
            out += i++ > 0 ? ",\n      " : "      ";
            AppendString(out, k);
            out += ": ";
            AppendString(out, v);
        });
        out += "\n    },\n";
    }
    out += "    \"repositories\": ";
    if (!p.HasRepositories()) {
        out += "null";
    } else if (p.RepositoryCount() == 0) {
        out += "[]";
    } else {
        out += "[\n";
        size_t i = 0;
        p.ForEachRepository([&](std::string_view r) {
            out += i++ > 0 ? ",\n      " : "      ";
            AppendString(out, r);
        });
        out += "\n    ]";
    }
    out += "\n  }";
}

}  // namespace

void ProductView::ForEachTag(const std::function<void(std::string_view, std::string_view)>& f) const {
    const char* p = tags_;
    for (size_t i = 0; i < tagCount_; ++i) {
        std::string_view k = GetText(p);
        f(k, GetText(p));
    }
}

void ProductView::ForEachRepository(const std::function<void(std::string_view)>& f) const {
    const char* p = repos_;
    for (size_t i = 0; i < repoCount_; ++i) f(GetText(p));
}

void ProductList::ForEach(const std::function<void(const ProductView&)>& f) const {
    const char* p = bytes_.data();
    ProductView v;
    for (size_t i = 0; i < count_; ++i) {
        Decode(p, v.id_, v.name_, v.tags_, v.tagCount_, v.repos_, v.repoCount_, v.hasRepos_);
        f(v);
    }
}

void ProductList::Keep(const std::function<bool(size_t)>& keep) {
    const char* p = bytes_.data();
    size_t to = 0;
    size_t kept = 0;
    ProductView v;
    for (size_t i = 0; i < count_; ++i) {
        const char* from = p;
        Decode(p, v.id_, v.name_, v.tags_, v.tagCount_, v.repos_, v.repoCount_, v.hasRepos_);
        if (!keep(i)) continue;
        auto n = static_cast<size_t>(p - from);
        std::memmove(bytes_.data() + to, from, n);  // `from` is at or after `to`
        to += n;
        ++kept;
    }
    bytes_.resize(to);
    count_ = kept;
}

void ProductList::Clear() {
    std::string().swap(bytes_);
    count_ = 0;
}

void ProductList::Text(std::string_view s) {
    PutNumber(bytes_, s.size());
    bytes_.append(s);
}

void ProductList::Count(size_t n) { PutNumber(bytes_, n); }

void ProductList::Add(const V1ListProductsResponse& p) {
    Text(p.ID);
    Text(p.Name);
    Count(p.Tags.size());
    for (const auto& [k, v] : p.Tags) {
        Text(k);
        Text(v);
    }
    if (p.Repositories) {
        Count(p.Repositories->size() + 1);
        for (const auto& r : *p.Repositories) Text(r);
    } else {
        Count(0);
    }
    ++count_;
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

// The list's elements are parsed a batch of about this many bytes at a time,
// so that the parsed form of only one batch is ever held beside the body.
constexpr size_t kBatchBytes = size_t{1} << 20;

// The elements of the top-level array, cut into batches at commas between
// elements. The cutting only follows strings and brackets; each batch is
// then parsed as an array of its own, which checks everything else: when
// every batch is valid JSON, so is the whole array.
class Batches {
public:
    explicit Batches(std::string_view body) : body_(body) {}

    // The next batch (elements and the commas between them); false at the
    // end of the array, or when the text is not shaped as an array whose
    // end is found (Shaped() tells).
    bool Next(std::string_view& batch);
    bool Shaped() const { return shaped_; }

private:
    bool Start();      // past the opening bracket; false when there is none
    bool Malformed();  // not an array whose end is found: false
    // The batch before the array's closing bracket at `end`, the last one.
    bool Last(size_t start, size_t end, std::string_view& batch);

    std::string_view body_;
    size_t pos_ = 0;
    bool started_ = false, done_ = false, shaped_ = true, cut_ = false;
};

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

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

bool Batches::Start() {
    started_ = true;
    pos_ = body_.find_first_not_of(" \t\r\n");
    if (pos_ == std::string_view::npos || body_[pos_] != '[') return false;
    ++pos_;
    return true;
}

bool Batches::Malformed() {
    shaped_ = done_ = false;
    return false;
}

bool Batches::Last(size_t start, size_t end, std::string_view& batch) {
    batch = body_.substr(start, end - start);
    done_ = true;
    // After a cut, "[1,]" must not pass as "[1]" and "[]".
    if (cut_ && IsBlank(batch)) return shaped_ = false;
    return true;
}

bool Batches::Next(std::string_view& batch) {
    if (done_) return false;
    if (!started_ && !Start()) return Malformed();
    const size_t start = pos_;
    size_t depth = 0;
    for (size_t i = start; i < body_.size(); ++i) {
        const char c = body_[i];
        if (c == '"') {
            i = StringEnd(body_, i);
            if (i == std::string_view::npos) return Malformed();
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == '}') {
            return Malformed();
        } else if (c == ']') {
            return Last(start, i, batch);
        } else if (c == ',' && depth == 0 && i - start >= kBatchBytes) {
            batch = body_.substr(start, i - start);
            pos_ = i + 1;
            cut_ = true;
            return true;
        }
    }
    return Malformed();
}

}  // namespace

common::Status ReadProductList(std::string_view body, ProductList& out) {
    out.Clear();
    // Packed products are smaller than their JSON text: the buffer never
    // moves, and a move would hold it twice for a moment.
    out.Reserve(body.size());
    simdjson::dom::parser parser;
    std::string text;                     // "[", the batch, "]" and the parser's read-ahead room
    std::optional<common::Error> failed;  // a record's; a broken batch later still wins
    Batches batches(body);
    V1ListProductsResponse product;
    bool broken = false;
    for (std::string_view batch; batches.Next(batch);) {
        text.assign("[").append(batch).append("]");
        const size_t size = text.size();
        text.append(simdjson::SIMDJSON_PADDING, '\0');
        simdjson::dom::array items;
        if (parser.parse(text.data(), size, false).get(items) != simdjson::SUCCESS) {
            broken = true;
            break;
        }
        if (failed) continue;
        for (simdjson::dom::element e : items) {
            product = {};
            if (auto st = ReadListProduct<jsonread::DomObject>(e, product); !st) {
                failed = st.error();
                break;
            }
            out.Add(product);
        }
    }
    if (broken || !batches.Shaped()) {
        out.Clear();
        return ReadByTree(body, out);
    }
    if (failed) {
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

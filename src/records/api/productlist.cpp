// The compact product list: how products are packed, how they are read as
// the answer arrives, and their JSON output.

#include "api/productlist.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include <simdjson.h>

#include "api/productrecord.hpp"
#include "common/memory.hpp"
#include "common/output.hpp"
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

// How ProductWriter::String writes a byte: as itself (size 0 here) or as
// the escape nlohmann's serializer writes for valid UTF-8, then with "<", ">"
// and "&" escaped as MarshalIndent does. Eight bytes a byte, so that any
// escape is one store.
struct EscapeText {
    std::array<char, 7> text{};
    unsigned char size = 0;
};
static_assert(sizeof(EscapeText) == 8);

constexpr std::array<EscapeText, 256> kEscapes = [] {
    std::array<EscapeText, 256> escapes{};
    auto set = [&](size_t c, std::string_view text) {
        std::copy(text.begin(), text.end(), escapes[c].text.begin());
        escapes[c].size = static_cast<unsigned char>(text.size());
    };
    constexpr std::string_view kDigits = "0123456789abcdef";
    for (size_t b = 0; b < escapes.size(); ++b) {
        const auto c = static_cast<char>(b);
        if (const char* e = text::JSONShortEscape(c)) {
            set(b, e);
        } else if (const char* html = text::JSONHTMLEscape(c)) {
            set(b, html);
        } else if (b < 0x20) {  // as nlohmann writes the other controls
            const std::array<char, 6> code{'\\', 'u', '0', '0', kDigits[b >> 4], kDigits[b & 0xF]};
            set(b, std::string_view(code.data(), code.size()));
        }
    }
    return escapes;
}();

// Sixteen bytes of a text, compared all at once: the compiler turns the
// vector's operations into the target's SIMD instructions.
using Chunk = unsigned char __attribute__((vector_size(16)));

// The bytes of `c` that are escaped, as 0xFF bytes in two words, the
// first byte lowest.
std::array<uint64_t, 2> Escaped(Chunk c) {
    const auto hits = (c < 0x20) | (c == '"') | (c == '\\') | (c == '<') | (c == '>') | (c == '&');
    std::array<uint64_t, 2> words{};
    std::memcpy(words.data(), &hits, sizeof words);
    if constexpr (std::endian::native == std::endian::big)  // byte i at bits 8i, as callers count
        for (auto& w : words) w = std::byteswap(w);
    return words;
}

// The offset of the first escaped byte at or after `from` of the sixteen at
// `at`, 16 when there is none.
size_t FirstEscaped(const char* at, size_t from = 0) {
    Chunk c;
    std::memcpy(&c, at, sizeof c);
    auto words = Escaped(c);
    // Bytes before `from` are not looked at; a shift of 64 bits would be undefined.
    if (from >= 8) {
        words[0] = 0;
        words[1] &= ~uint64_t{0} << (8 * (from - 8));
    } else {
        words[0] &= ~uint64_t{0} << (8 * from);
    }
    if (words[0] != 0) return static_cast<size_t>(std::countr_zero(words[0])) / 8;
    if (words[1] != 0) return 8 + static_cast<size_t>(std::countr_zero(words[1])) / 8;
    return 16;
}

// Whether a text of four to fifteen bytes has a byte that is escaped: its
// first and last halves, which may overlap, are read into one chunk.
bool ShortHasEscaped(const char* at, size_t n) {
    // Built from words in registers: bytes stored into a chunk in memory
    // would not be forwarded to its load.
    using Words = uint64_t __attribute__((vector_size(16)));
    uint64_t first = 0x6161616161616161;  // plain bytes where a half is short
    uint64_t last = first;
    const size_t half = n >= 8 ? 8 : 4;
    std::memcpy(&first, at, half);
    std::memcpy(&last, at + n - half, half);
    const auto words = Escaped(reinterpret_cast<Chunk>(Words{first, last}));
    return (words[0] | words[1]) != 0;
}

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
    char* p_;
};

// Writes the escape of `c` at `p` as one store of its eight bytes, which
// the room allows; only its text counts.
char* PutEscape(char* p, unsigned char c) {
    const EscapeText& e = kEscapes[c];
    std::memcpy(p, &e, sizeof e);
    return p + e.size;
}

void ProductWriter::String(std::string_view s) {
    // A local pointer: a byte written through the member could be the member
    // itself as far as the compiler knows, which would then reload it for
    // every byte.
    char* p = p_;
    *p++ = '"';
    const char* in = s.data();
    const char* const end = in + s.size();
    // Sixteen bytes at a time while there are as many: they are copied whole
    // (what follows an escape is written again), and the escape found in
    // them written.
    while (end - in >= 16) {
        std::memcpy(p, in, 16);
        const size_t run = FirstEscaped(in);
        p += run;
        in += run;
        if (run < 16) p = PutEscape(p, static_cast<unsigned char>(*in++));
    }
    // The end of a text of sixteen bytes or more: its last sixteen, of which
    // those already written are skipped.
    while (in < end && s.size() >= 16) {
        const size_t skip = 16 - static_cast<size_t>(end - in);
        const size_t run = FirstEscaped(end - 16, skip) - skip;
        p = common::CopyShort(p, in, run);
        in += run;
        if (in < end) p = PutEscape(p, static_cast<unsigned char>(*in++));
    }
    // A short text (IDs, tag values, repository IDs): copied whole when
    // nothing in it is escaped, else byte by byte.
    if (in < end && s.size() >= 4 && !ShortHasEscaped(in, s.size())) {
        p = common::CopyShort(p, in, s.size());
        in = end;
    }
    for (; in < end; ++in) {
        const auto c = static_cast<unsigned char>(*in);
        if (kEscapes[c].size == 0)
            *p++ = *in;
        else
            p = PutEscape(p, c);
    }
    *p++ = '"';
    p_ = p;
}

// The most bytes a product's JSON takes: its frame, and each text with every
// byte escaped (six bytes at most), quoted and set off from the others. The
// packed size bounds both the texts and their bytes, so the product is not
// read an extra time for it.
size_t JSONBound(const ProductView& p) {
    constexpr size_t kFrame = 128;      // the members' names and the brackets
    constexpr size_t kTextFrame = 16;   // quotes, a comma, an indent, a colon
    constexpr size_t kMostPerByte = 6;  // \u001f
    return kFrame + (kTextFrame + kMostPerByte) * p.PackedSize();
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
    // Most texts are short: copied with no call. A missing text has no bytes
    // (not even a pointer to them), and none are read.
    return common::CopyShort(p, s.data(), s.size());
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
// body never builds a tree. `skip` leading elements are not records.
// `earlier`: a record's error before the body's, which only its broken JSON
// outranks.
common::Status ReadByTree(std::string_view body, ProductList& out, size_t skip = 0,
                          const std::optional<common::Error>& earlier = std::nullopt) {
    TRY(jsonread::CheckFirstValue(body));
    TRY_ASSIGN(auto j, jsonread::DecodeFirstValue(body));
    if (earlier) return common::Fail(*earlier);
    if (skip > 0) j.erase(j.begin(), j.begin() + static_cast<std::ptrdiff_t>(skip));
    std::vector<V1ListProductsResponse> products;
    TRY(FromJSON(j, products));
    for (const auto& p : products) out.Add(p);
    return common::Ok();
}

constexpr std::string_view kBlank = " \t\r\n";

bool IsBlank(std::string_view s) { return s.find_first_not_of(kBlank) == std::string_view::npos; }

// The line feeds of `s`. Each of 32 lanes counts up to 255 of its bytes at
// a time, which the compiler does 16 bytes at a time: two such counts at
// once take little more time than one (16 lanes took 60 % longer).
size_t CountLineFeeds(std::string_view s) {
    constexpr size_t kLanes = 32;
    constexpr size_t kBlock = 255 * kLanes;
    size_t n = 0;
    size_t i = 0;
    for (; i + kBlock <= s.size(); i += kBlock) {
        std::array<unsigned char, kLanes> lanes{};
        for (size_t j = 0; j < kBlock; j += kLanes)
            for (size_t k = 0; k < kLanes; ++k)
                lanes[k] = static_cast<unsigned char>(lanes[k] + (s[i + j + k] == '\n' ? 1 : 0));
        for (const unsigned char lane : lanes) n += lane;
    }
    for (; i < s.size(); ++i) n += s[i] == '\n' ? size_t{1} : size_t{0};
    return n;
}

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

// Whether `c` may be part of a number's text.
bool InNumber(char c) { return text::IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Where the last string or number of text[floor, end) starts, whose text is
// whole JSON tokens (floor and end lie between tokens): the tree parser's
// "last read" text starts there, as those are the only tokens that start it
// afresh. npos when there is none.
size_t LastTokenStart(std::string_view text, size_t floor, size_t end) {
    for (size_t i = end; i > floor;) {
        const char c = text[--i];
        if (text::IsDigit(c)) {
            while (i > floor && InNumber(text[i - 1])) --i;
            return i;
        }
        if (c != '"') continue;  // blanks, punctuation and the letters of literals
        // Inside a string every quote follows an odd run of backslashes.
        for (;;) {
            if (i == floor) return std::string_view::npos;
            i = text.rfind('"', i - 1);
            if (i == std::string_view::npos || i < floor) return std::string_view::npos;
            size_t slashes = 0;
            while (slashes < i && text[i - 1 - slashes] == '\\') ++slashes;
            if (slashes % 2 == 0) return i;
        }
    }
    return std::string_view::npos;
}

// The shortest text that opens what `tail` closes without opening: `tail`
// is a string or number, then only blanks, punctuation and literals, up to
// and with a comma between elements of the top-level array. "[", this text
// and `tail` are that array's start, the last element closed by `tail`.
std::string Reopening(std::string_view tail) {
    size_t i = 1;
    if (tail[0] == '"') {
        i = StringEnd(tail, 0) + 1;
    } else {
        while (i < tail.size() && InNumber(tail[i])) ++i;
    }
    const size_t next = tail.find_first_not_of(kBlank, i);
    const bool key = next != std::string_view::npos && tail[next] == ':';
    std::string closers;  // innermost first
    size_t opened = 0;
    for (; i < tail.size(); ++i) {
        const char c = tail[i];
        if (c == '[' || c == '{') {
            ++opened;
        } else if (c == ']' || c == '}') {
            if (opened > 0) {
                --opened;
            } else {
                closers += c;
            }
        }
    }
    std::string text;
    for (size_t j = closers.size(); j-- > 0;) {
        if (closers[j] == ']') {
            text += '[';
            continue;
        }
        text += '{';
        if (j > 0 || !key) text += "\"\":";  // a value, under a name
    }
    return text;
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
// bracket; none when the text is not an array whose end is found in `text`.
std::optional<Cut> ExactCut(std::string_view text, size_t start, size_t batch) {
    size_t depth = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = StringEnd(text, i);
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
// products are objects; else, at the body's end, its last bracket when
// nothing follows it. Both are looked for only up to `batch` bytes further,
// so that guessing costs no more than cutting. Only a guess, which the parse
// of the batch checks: the batch starts outside any string at the array's
// own depth, so it parses as an array only when its end is at that depth
// outside any string too, where a comma or bracket is the array's own.
std::optional<Cut> GuessedCut(std::string_view text, size_t start, size_t batch, bool atEnd) {
    const size_t limit = std::min(text.size(), start + 2 * batch);
    for (size_t i = start + batch; i < limit; ++i) {
        i = text.find('}', i);
        if (i >= limit) break;
        const size_t comma = text.find_first_not_of(kBlank, i + 1);
        if (comma == std::string_view::npos || text[comma] != ',') continue;
        const size_t next = text.find_first_not_of(kBlank, comma + 1);
        if (next != std::string_view::npos && text[next] == '{') return Cut{comma, false};
    }
    if (!atEnd) return std::nullopt;
    const size_t end = text.find_last_not_of(kBlank);
    if (end != std::string_view::npos && end >= start && end < limit && text[end] == ']') return Cut{end, true};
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

// Whether `key` sorts after `before`, mostly told by their first bytes
// without a call (keys compare as unsigned bytes).
bool Rises(std::string_view before, std::string_view key) {
    if (!before.empty() && !key.empty() && before[0] != key[0])
        return static_cast<unsigned char>(before[0]) < static_cast<unsigned char>(key[0]);
    return before < key;
}

// Plain tags: an object of plain texts whose keys rise. Tags that are not
// kept need only be texts: which of two equal keys wins does not matter then,
// and their types are told without reading a key or a text.
bool PlainTags(simdjson::dom::element value, jsonread::TextMap* out) {
    simdjson::dom::object tags;
    if (value.get(tags) != simdjson::SUCCESS) return false;
    if (out == nullptr) {
        for (auto it = tags.begin(); it != tags.end(); ++it)
            if (!it.value().is_string()) return false;
        return true;
    }
    out->clear();
    for (auto tag : tags) {
        std::string_view text;
        if (!PlainText(tag.value, text)) return false;
        if (!out->empty() && !Rises(out->back().first, tag.key)) return false;
        out->emplace_back(tag.key, text);
    }
    return true;
}

// A plain list: an array of plain texts, kept in `out` unless it is null
// (then only their types are told, as for tags).
bool PlainTexts(simdjson::dom::element value, jsonread::TextList* out) {
    simdjson::dom::array items;
    if (value.get(items) != simdjson::SUCCESS) return false;
    if (out == nullptr)
        return std::all_of(items.begin(), items.end(), [](simdjson::dom::element item) { return item.is_string(); });
    out->present = true;
    out->items.clear();
    for (auto item : items) {
        std::string_view text;
        if (!PlainText(item, text)) return false;
        out->items.push_back(text);
    }
    return true;
}

// The common product, read in one walk of its members: an object whose
// members that name a field do so exactly and hold the field's type, not
// null, with tags whose keys rise. Such a product reads the same as the
// general reader reads it (a repeated member keeps its last value there
// too); false, with `out` half read, for any other, which the general
// reader then reads afresh. Tags and repositories are kept only with
// `details` (a table shows neither); without, they are only checked.
bool ReadPlainProduct(simdjson::dom::element e, ListProductView& out, bool details) {
    simdjson::dom::object obj;
    if (e.get(obj) != simdjson::SUCCESS) return false;
    for (auto field : obj) {
        const std::string_view key = field.key;
        bool plain = true;
        if (key == kListFields[0]) {
            plain = PlainText(field.value, out.ID);
        } else if (key == kListFields[1]) {
            plain = PlainText(field.value, out.Name);
        } else if (key == kListFields[2]) {
            plain = PlainTags(field.value, details ? &out.Tags : nullptr);
        } else if (key == kListFields[3]) {
            plain = PlainTexts(field.value, details ? &out.Repositories : nullptr);
        } else {
            plain = !FoldsToAField(key);
        }
        if (!plain) return false;
    }
    return true;
}

// Sets two bytes of a text for a parse and puts them back on every way out.
class Bracketing {
public:
    Bracketing(std::string& text, size_t open, size_t close)
        : text_(text), open_(open), close_(close), before_(text[open]), after_(text[close]) {
        text_[open_] = '[';
        text_[close_] = ']';
    }
    ~Bracketing() {
        text_[open_] = before_;
        text_[close_] = after_;
    }
    Bracketing(const Bracketing&) = delete;
    Bracketing& operator=(const Bracketing&) = delete;

private:
    std::string& text_;
    size_t open_, close_;
    char before_, after_;
};

}  // namespace

// The body is held from where the next batch starts. A batch is cut where a
// guess says, and where the text says when the guessed batch does not parse;
// each is parsed in place as an array of its own (the byte before it becomes
// "[" and the one at its cut "]" for the parse). A batch that does not parse
// either way, or a text not shaped as an array, goes to the tree reader,
// which words the error. The text before it that was read and dropped is
// stood for by a shorter one that leaves the tree's parser as the body had
// left it: in the array after a comma, at the same line and column, with the
// same "last read" text.
class ProductListReader::Impl {
public:
    Impl(ProductList& out, size_t batch) : out_(out), batch_(std::max<size_t>(batch, 1)) { Start(0); }

    void Start(size_t declared);
    void Feed(std::string_view piece);
    common::Status Finish();

private:
    enum class Phase {
        Opening,  // before the array's bracket
        Batches,  // reading batch by batch
        Holding,  // holding the rest for the tree reader
        Done,     // past the array: the rest is not read
    };

    void Advance(bool atEnd);
    bool NextBatch(bool atEnd);
    bool ReadBatch(Cut cut);  // false when it does not parse
    bool Parse(Cut cut, simdjson::dom::array& items);
    void Take(const simdjson::dom::array& items);
    size_t LastToken();
    void Drop();
    std::string StandIn(size_t token) const;
    common::Status ReadHeld();

    ProductList& out_;
    const size_t batch_;
    Phase phase_ = Phase::Opening;
    std::string held_;
    size_t blank_ = 0;                  // while opening: the held text's blank start
    size_t start_ = 0;                  // in held_, where the next batch starts
    bool first_ = true;                 // no batch read yet: start_ is just past the bracket
    size_t exactAt_ = 0;                // the size held_ must reach before the text is followed again
    size_t token_ = std::string::npos;  // in held_, the last string or number found before searched_
    size_t searched_ = 0;               // held_ before it was searched for strings and numbers
    bool dropped_ = false;              // text read has been dropped from held_
    size_t droppedLines_ = 0;           // line feeds of the text read and dropped
    size_t droppedColumn_ = 0;          // bytes since its last line feed
    simdjson::dom::parser parser_;
    std::string copy_;  // a batch too near the held text's end for the parser's read-ahead
    ListProductView product_;
    std::optional<common::Error> failed_;  // a record's; a broken batch later still wins
};

void ProductListReader::Impl::Start(size_t declared) {
    out_.Clear();
    // Packed products are smaller than their JSON text but for the barest
    // ("{}" packs into 5 bytes): the room seldom moves, and only what is
    // filled takes memory.
    out_.Reserve(declared);
    phase_ = Phase::Opening;
    held_.clear();
    blank_ = 0;
    start_ = 0;
    first_ = true;
    token_ = std::string::npos;
    searched_ = 0;
    exactAt_ = 0;
    dropped_ = false;
    droppedLines_ = 0;
    droppedColumn_ = 0;
    failed_.reset();
}

void ProductListReader::Impl::Feed(std::string_view piece) {
    if (phase_ == Phase::Done) return;
    held_.append(piece);
    if (phase_ != Phase::Holding) Advance(false);
}

void ProductListReader::Impl::Advance(bool atEnd) {
    if (phase_ == Phase::Opening) {
        const size_t open = held_.find_first_not_of(kBlank, blank_);
        if (open == std::string::npos) {
            blank_ = held_.size();  // each piece looked through once
            if (atEnd) phase_ = Phase::Holding;
            return;
        }
        if (held_[open] != '[') {
            phase_ = Phase::Holding;
            return;
        }
        start_ = open + 1;
        phase_ = Phase::Batches;
    }
    while (phase_ == Phase::Batches && NextBatch(atEnd)) {}
}

// Reads the next batch; false when there is not text enough for one yet, or
// when the rest is to be held.
bool ProductListReader::Impl::NextBatch(bool atEnd) {
    // A guess looks up to two batches on, and a batch parsed in place needs
    // the parser's read-ahead after it.
    if (!atEnd && held_.size() - start_ < 2 * batch_ + simdjson::SIMDJSON_PADDING) return false;
    auto cut = GuessedCut(held_, start_, batch_, atEnd);
    if (!cut || !ReadBatch(*cut)) {
        // Following the text again only once as much more has come keeps a
        // long element from being followed over and over.
        if (!atEnd && held_.size() < exactAt_) return false;
        cut = ExactCut(held_, start_, batch_);
        if (!cut && !atEnd) {
            exactAt_ = held_.size() + (held_.size() - start_);
            return false;
        }
        if (!cut || !ReadBatch(*cut)) {
            phase_ = Phase::Holding;
            return false;
        }
    }
    exactAt_ = 0;
    first_ = false;
    if (cut->last) {
        phase_ = Phase::Done;
        std::string().swap(held_);
        return false;
    }
    start_ = cut->at + 1;
    Drop();
    return true;
}

bool ProductListReader::Impl::ReadBatch(Cut cut) {
    // Only "[]" is a blank batch: "[,1]", "[1,,2]" and "[1,]" are not arrays.
    if (IsBlank(std::string_view(held_).substr(start_, cut.at - start_)) && (!cut.last || !first_)) return false;
    simdjson::dom::array items;
    if (!Parse(cut, items)) return false;
    if (!failed_) Take(items);
    return true;
}

bool ProductListReader::Impl::Parse(Cut cut, simdjson::dom::array& items) {
    const size_t from = start_ - 1;
    const size_t size = cut.at + 1 - from;
    if (cut.at + 1 + simdjson::SIMDJSON_PADDING > held_.size()) {
        copy_.assign("[").append(held_, start_, cut.at - start_).append("]");
        copy_.append(simdjson::SIMDJSON_PADDING, ' ');
        return parser_.parse(copy_.data(), size, false).get(items) == simdjson::SUCCESS;
    }
    const Bracketing bracketed(held_, from, cut.at);
    return parser_.parse(held_.data() + from, size, false).get(items) == simdjson::SUCCESS;
}

void ProductListReader::Impl::Take(const simdjson::dom::array& items) {
    auto clear = [this] {
        product_.ID = {};
        product_.Name = {};
        product_.Tags.clear();
        product_.Repositories.present = false;
    };
    const bool details = out_.Fields() == ListFields::All;
    for (simdjson::dom::element e : items) {
        clear();
        if (!ReadPlainProduct(e, product_, details)) {
            clear();
            if (auto st = ReadListProduct<jsonread::DomObject>(e, product_); !st) {
                failed_ = st.error();
                return;
            }
        }
        out_.Add(product_);
    }
}

// The last string or number before start_, npos when there is none. Each
// part of the text is looked through once: the part searched before lies
// between tokens, so no token found later starts in it.
size_t ProductListReader::Impl::LastToken() {
    if (const size_t t = LastTokenStart(held_, searched_, start_); t != std::string::npos) token_ = t;
    searched_ = start_;
    return token_;
}

// The least text dropped at once, in batches: fewer, larger drops move less
// of what is still held.
constexpr size_t kDropBatches = 4;

// Drops the text read once it is more than what is still held, so that each
// byte is moved about once. Kept: from the last string or number before the
// next batch on, where the tree parser's "last read" text would start.
void ProductListReader::Impl::Drop() {
    const size_t n = LastToken();
    if (n == std::string::npos || n < held_.size() - n || n < kDropBatches * batch_) return;
    const std::string_view dropped = std::string_view(held_).substr(0, n);
    const size_t feeds = CountLineFeeds(dropped);
    droppedLines_ += feeds;
    droppedColumn_ = feeds > 0 ? n - 1 - dropped.rfind('\n') : droppedColumn_ + n;
    held_.erase(0, n);
    start_ -= n;
    searched_ -= n;
    token_ = 0;
    dropped_ = true;
}

// The text that stands for everything before the last string or number
// ahead of start_: the array's bracket, what opens the containers that hold
// that token, then line feeds and blanks up to its line and column.
std::string ProductListReader::Impl::StandIn(size_t token) const {
    const std::string_view before = std::string_view(held_).substr(0, token);
    const size_t feeds = CountLineFeeds(before);
    const size_t lines = droppedLines_ + feeds;
    const size_t column = feeds > 0 ? token - 1 - before.rfind('\n') : droppedColumn_ + token;
    std::string text = "[" + Reopening(std::string_view(held_).substr(token, start_ - token));
    // On the first line the body had at least as much before the token (the
    // bound only keeps a broken promise from costing more than a column).
    if (lines == 0) return text.append(column - std::min(column, text.size()), ' ');
    return text.append(lines, '\n').append(column, ' ');
}

common::Status ProductListReader::Impl::ReadHeld() {
    if (!dropped_) {
        out_.Clear();
        return ReadByTree(held_, out_);
    }
    const size_t token = LastToken();  // the kept text starts with one
    std::string text = StandIn(token);
    text.append(held_, token);
    std::string().swap(held_);
    // The tree adds its records only once all have read.
    auto st = ReadByTree(text, out_, 1, failed_);
    if (!st) out_.Clear();
    return st;
}

common::Status ProductListReader::Impl::Finish() {
    if (phase_ == Phase::Opening || phase_ == Phase::Batches) Advance(true);
    if (phase_ == Phase::Holding) return ReadHeld();
    if (failed_) {
        out_.Clear();
        return common::Fail(*failed_);
    }
    return common::Ok();
}

ProductListReader::ProductListReader(ProductList& out, size_t batch) : impl_(std::make_unique<Impl>(out, batch)) {}
ProductListReader::~ProductListReader() = default;
void ProductListReader::Start(size_t declared) { impl_->Start(declared); }
void ProductListReader::Feed(std::string_view piece) { impl_->Feed(piece); }
common::Status ProductListReader::Finish() { return impl_->Finish(); }

common::Status ReadProductList(std::string_view body, ProductList& out, size_t batch) {
    ProductListReader reader(out, batch);
    reader.Start(body.size());
    reader.Feed(body);
    return reader.Finish();
}

common::Status WriteProductListJSON(const ProductList& list, const common::Sink& out, size_t piece) {
    if (list.empty()) return out("[]\n");
    std::string buf = "[\n";
    common::Status st = common::Ok();
    size_t i = 0;
    list.ForEach([&](const ProductView& p) {
        if (!st) return;
        if (i++ > 0) buf += ",\n";
        AppendProduct(buf, p);
        if (buf.size() >= piece) st = common::WriteWholePieces(buf, piece, out);
    });
    TRY(st);
    buf += "\n]\n";
    return out(buf);
}

}  // namespace api

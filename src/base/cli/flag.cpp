// Flags, their kinds and the value parsers.

#include <cstdlib>
#include <cstring>
#include <limits>

#include "cli/internal.hpp"
#include "common/output.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "text/escape.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace cli {
namespace detail {

// Turns the text given for a flag into a typed value and keeps the definitions of flags. Defining
// a flag records its kind, its default in text form and a pointer to the caller's variable, which
// is given its starting value at once. Later SetFlag passes each given value to Flag::Set, which
// picks the parser by kind and stores the result through that pointer. Only after a successful
// store does SetFlag raise `changed`, and both list flags and HideSecrets rely on that mark.
Result<bool> ParseBool(std::string_view s) {
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
    for (auto t : kTrue)
        if (s == t) return true;
    for (auto f : kFalse)
        if (s == f) return false;
    // The match is exact, so "yes", "tRUE" and the empty string all end here.
    return common::Fail("strconv.ParseBool: parsing " + text::Quote(s) + ": invalid syntax");
}

namespace {

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoresOK(std::string_view s) {
    // The class of the last character: '^' start, '0' digit or base prefix, '_' underscore, '!'
    // anything else.
    char saw = '^';
    size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0') {
        // Setting bit 0x20 folds an ASCII capital to lower case, so "0X" and "0x" are treated
        // alike.
        char p = static_cast<char>(s[1] | 0x20);
        if (p == 'b' || p == 'o' || p == 'x') {
            i = 2;
            // The prefix counts as a digit, which makes "0x_1F" acceptable.
            saw = '0';
            hex = p == 'x';
        }
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        char lc = static_cast<char>(c | 0x20);
        if (text::IsDigit(c) || (hex && lc >= 'a' && lc <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            // Refuses a leading underscore ("_1") and a doubled one ("1__0").
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    // An underscore at the very end ("1_") has no digit after it.
    return saw != '_';
}

// Keeps malformed text apart from a number that is too large, because ParseInt16 words the two
// failures differently.
enum class NumErr { None, Syntax, Range };

// Unsigned magnitude with an automatic base (0x, 0o, 0b, leading 0 for octal).
NumErr ParseMagnitude(std::string_view s, uint64_t limit, uint64_t* out) {
    // Also reached for a bare "+" or "-", whose sign ParseInt16 has already removed.
    if (s.empty()) return NumErr::Syntax;
    std::string_view digits = s;
    unsigned base = 10;
    if (s[0] == '0') {
        // A prefix needs at least one character after it. "0x" alone therefore falls to the octal
        // branch, where 'x' is no valid digit, while "0" leaves no digits there and yields 0.
        // "010" yields 8.
        char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : 0;
        if (p == 'b')
            base = 2, digits = s.substr(2);
        else if (p == 'o')
            base = 8, digits = s.substr(2);
        else if (p == 'x')
            base = 16, digits = s.substr(2);
        else
            base = 8, digits = s.substr(1);
    }
    uint64_t n = 0;
    bool underscores = false;
    for (char c : digits) {
        unsigned d;
        char lc = static_cast<char>(c | 0x20);
        if (c == '_') {
            underscores = true;
            continue;
        } else if (text::IsDigit(c)) {
            d = static_cast<unsigned>(c - '0');
        } else if (lc >= 'a' && lc <= 'z') {
            // Letters become 10 to 35 whatever the base; the comparison with the base below
            // rejects those that do not belong, as it does the 8 in "08".
            d = static_cast<unsigned>(lc - 'a' + 10);
        } else {
            return NumErr::Syntax;
        }
        if (d >= base) return NumErr::Syntax;
        // Tested before multiplying, so n never passes the limit. With limit 65535 and base 10, n
        // = 6553 accepts the digit 5 (65530 / 10 = 6553) but not 6 (65529 / 10 = 6552).
        if (n > (limit - d) / base) return NumErr::Range;
        n = n * base + d;
    }
    // The loop skipped the underscores; their placement is judged on `s`, since `digits` has lost
    // the prefix that counts as a digit.
    if (underscores && !UnderscoresOK(s)) return NumErr::Syntax;
    *out = n;
    return NumErr::None;
}

}  // namespace

// Takes off one sign, parses the rest as an unsigned magnitude and applies the signed range last.
// "-0x10" gives magnitude 16 and so -16.
Result<int16_t> ParseInt16(std::string_view s) {
    auto fail = [&](const char* why) {
        return common::Fail("strconv.ParseInt: parsing " + text::Quote(s) + ": " + why);
    };
    std::string_view m = s;
    bool neg = false;
    if (!m.empty() && (m[0] == '+' || m[0] == '-')) {
        neg = m[0] == '-';
        m.remove_prefix(1);
    }
    uint64_t mag = 0;
    constexpr uint64_t kCutoff = uint64_t{1} << 15;
    // The limit is wider than int16 on purpose of the sign: magnitudes from 32768 to 65535 pass
    // here and are decided below, with the same message as larger ones.
    switch (ParseMagnitude(m, std::numeric_limits<uint16_t>::max(), &mag)) {
        case NumErr::Syntax:
            return fail("invalid syntax");
        case NumErr::Range:
            return fail("value out of range");
        case NumErr::None:
            break;
    }
    // The negative side reaches one further: "-32768" is accepted, "32768" is not.
    if ((!neg && mag >= kCutoff) || (neg && mag > kCutoff)) return fail("value out of range");
    return static_cast<int16_t>(neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag));
}

std::string QuoteChar(char ch) {
    // As an unsigned value, a byte from 0x80 up compares correctly below even where char is
    // signed.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
        case '\'':
            return "'\\''";
        case '\\':
            return "'\\\\'";
        case '\a':
            return "'\\a'";
        case '\b':
            return "'\\b'";
        case '\f':
            return "'\\f'";
        case '\n':
            return "'\\n'";
        case '\r':
            return "'\\r'";
        case '\t':
            return "'\\t'";
        case '\v':
            return "'\\v'";
        default:
            break;
    }
    // The caller passes the opening quote and the escape prefix; the hex digits and the closing
    // quote are added here.
    auto escaped = [c](std::string s) {
        text::AppendHex(s, c, 2);
        return s + "'";
    };
    if (c < 0x20 || c == 0x7f) return escaped("'\\x");
    // C1 controls, no-break space and soft hyphen are not printable.
    if ((c >= 0x80 && c <= 0xa0) || c == 0xad) return escaped("'\\u00");
    if (c >= 0x80) {
        // A lone byte stands for the code point of the same value.
        std::string s = "'";
        // Two-byte UTF-8 encoding: byte 0xe9 becomes 0xc3 0xa9.
        s += static_cast<char>(0xc0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3f));
        return s + "'";
    }
    return std::string("'") + ch + "'";
}

namespace {

// A word can stand in back-quotes when it is valid UTF-8 without back-quotes,
// control characters other than tab, or a byte order mark.
bool CanBackquote(std::string_view w) {
    for (size_t i = 0; i < w.size();) {
        char32_t cp = 0;
        const size_t len = text::DecodeUtf8(w, i, &cp);
        // A length of 0 marks bytes that do not decode; returning on it also keeps the loop from
        // standing still.
        if (len == 0 || cp == U'`' || cp == 0x7f || cp == 0xfeff || (cp < 0x20 && cp != U'\t')) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string BackquoteList(const std::vector<std::string>& words) {
    std::string out = "[";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += CanBackquote(words[i]) ? "`" + words[i] + "`" : text::Quote(words[i]);
    }
    return out + "]";
}

std::string BracketList(const std::vector<std::string>& names) { return "[" + common::Join(names, " ") + "]"; }

std::string FlagDisplayName(const Flag& f) {
    if (f.shorthand != 0) return std::string("-") + f.shorthand + ", --" + f.name;
    return "--" + f.name;
}

}  // namespace detail

// Bool and int16 values are parsed even without a target, so bad text is still refused. A refused
// value returns before the store and leaves the target as it was. `changed` is read here but not
// set.
Status Flag::Set(std::string_view value) {
    switch (kind) {
        case FlagKind::Bool: {
            TRY_ASSIGN(auto v, detail::ParseBool(value));
            if (boolTarget) *boolTarget = v;
            return common::Ok();
        }
        case FlagKind::String:
            if (stringTarget) *stringTarget = std::string(value);
            return common::Ok();
        case FlagKind::Int16: {
            TRY_ASSIGN(auto v, detail::ParseInt16(value));
            if (int16Target) *int16Target = v;
            return common::Ok();
        }
        case FlagKind::StringArray:
            // SetFlag raises `changed` after this call, so only the first value clears the list:
            // giving b and then c yields [b], then [b c].
            if (arrayTarget) {
                // The first value given replaces the default.
                if (!changed) arrayTarget->clear();
                arrayTarget->emplace_back(value);
            }
            return common::Ok();
    }
    return common::Ok();
}

std::string Flag::TypeName() const {
    switch (kind) {
        case FlagKind::Bool:
            return "";
        case FlagKind::String:
            return "string";
        case FlagKind::Int16:
            return "int16";
        case FlagKind::StringArray:
            return "stringArray";
    }
    return "";
}

// Returns a view into the caller's text, not a copy; HideSecrets needs that to work out the
// secret's position.
std::optional<std::string_view> WholeValue(std::string_view value) { return value; }

void HideSecrets(const std::vector<Flag*>& flags, std::span<char* const> args) {
    for (const Flag* f : flags) {
        // An empty value must be skipped, since every flag word would count as ending with it.
        if (!f->secret || !f->changed || f->stringTarget == nullptr || f->stringTarget->empty()) continue;
        const std::string_view value = *f->stringTarget;
        const auto part = f->secret(value);
        if (!part || part->empty()) continue;
        // The secret function must return a part of `value` itself, because its position is taken
        // from the two pointers.
        const size_t offset = static_cast<size_t>(part->data() - value.data());
        for (char* arg : args) {
            const std::string_view word(arg);
            const bool carries =
                word == value || (word.size() > value.size() && word.starts_with('-') && word.ends_with(value));
            // In "--token=abc" the word has 11 bytes and the value 3, so the value starts at 8 and
            // bytes 8 to 10 are overwritten. The word keeps its length and its terminator.
            if (carries) std::memset(arg + word.size() - value.size() + offset, 'x', part->size());
        }
    }
}

// A rejected value leaves `changed` as it was. The message names the flag in its display form,
// such as "-n, --num", followed by the parser's reason.
Status SetFlag(Flag& flag, std::string_view value) {
    if (auto st = flag.Set(value); !st)
        return common::Fail("invalid argument " + text::Quote(value) + " for " +
                            text::Quote(detail::FlagDisplayName(flag)) + " flag: " + st.error().Message());
    flag.changed = true;
    return common::Ok();
}

namespace {
// Leaves all target pointers null; the defining method sets the one that fits the kind.
std::unique_ptr<Flag> NewFlag(std::string name, char shorthand, FlagKind kind, std::string usage) {
    auto f = std::make_unique<Flag>();
    f->name = std::move(name);
    f->shorthand = shorthand;
    f->kind = kind;
    f->usage = std::move(usage);
    return f;
}
}  // namespace

// The target must be valid now, because the default is written through it at once, and must stay
// valid as long as values can be set.
Flag& FlagSet::Bool(bool* target, std::string name, char shorthand, bool def, std::string usage) {
    auto f = NewFlag(std::move(name), shorthand, FlagKind::Bool, std::move(usage));
    f->boolTarget = target;
    f->defValue = def ? "true" : "false";
    *target = def;
    return Add(std::move(f));
}

Flag& FlagSet::String(std::string* target, std::string name, char shorthand, std::string def, std::string usage) {
    auto f = NewFlag(std::move(name), shorthand, FlagKind::String, std::move(usage));
    f->stringTarget = target;
    // Copied before `def` is moved into the target by the next statement; the other order would
    // lose the text.
    f->defValue = def;
    *target = std::move(def);
    return Add(std::move(f));
}

Flag& FlagSet::Int16(int16_t* target, std::string name, char shorthand, int16_t def, std::string usage) {
    auto f = NewFlag(std::move(name), shorthand, FlagKind::Int16, std::move(usage));
    f->int16Target = target;
    f->defValue = std::to_string(def);
    *target = def;
    return Add(std::move(f));
}

Flag& FlagSet::StringArray(std::vector<std::string>* target, std::string name, char shorthand, std::string usage) {
    auto f = NewFlag(std::move(name), shorthand, FlagKind::StringArray, std::move(usage));
    f->arrayTarget = target;
    f->defValue = "[]";
    // A list flag takes no default: whatever the variable held is dropped, in step with the "[]"
    // shown as default.
    target->clear();
    return Add(std::move(f));
}

Flag* FlagSet::Lookup(std::string_view name) const {
    for (const auto& f : flags_)
        if (f->name == name) return f.get();
    return nullptr;
}

Flag* FlagSet::LookupShort(char c) const {
    // Zero means "no shorthand". Without this test two flags lacking one would match each other,
    // and Add would abort on the second.
    if (c == 0) return nullptr;
    for (const auto& f : flags_)
        if (f->shorthand == c) return f.get();
    return nullptr;
}

Flag& FlagSet::Add(std::unique_ptr<Flag> f) {
    // Defining a flag twice is a programming error that every test run would show.
    if (Lookup(f->name) != nullptr || LookupShort(f->shorthand) != nullptr) {
        common::Err("flag redefined: " + f->name + "\n");
        std::abort();
    }
    flags_.push_back(std::move(f));
    // Each flag has its own heap object, so this reference and the pointers from the lookups
    // survive growth of the vector.
    return *flags_.back();
}

common::Error SilentError() { return common::Error("usage already shown").MarkSilent(); }

}  // namespace cli

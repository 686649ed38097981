#include "text/escape.hpp"

#include <utf8proc.h>

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace text {
namespace {

void AppendEscape(std::string& out, const char* prefix, char32_t v, int digits, HexCase letters = HexCase::Lower) {
    out += prefix;
    AppendHex(out, v, digits, letters);
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space: what %q
// shows as it is. Other spaces, format and private-use characters and
// unassigned code points are escaped so that they cannot hide in messages.
bool IsPrint(char32_t cp) {
    // The ASCII space is in the space separator category, which the switch turns down, so it has
    // to be let through first.
    if (cp == ' ') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
        case UTF8PROC_CATEGORY_PC:
        case UTF8PROC_CATEGORY_PD:
        case UTF8PROC_CATEGORY_PS:
        case UTF8PROC_CATEGORY_PE:
        case UTF8PROC_CATEGORY_PI:
        case UTF8PROC_CATEGORY_PF:
        case UTF8PROC_CATEGORY_PO:
        case UTF8PROC_CATEGORY_SM:
        case UTF8PROC_CATEGORY_SC:
        case UTF8PROC_CATEGORY_SK:
        case UTF8PROC_CATEGORY_SO:
            return true;
        default:
            return false;
    }
}

// The short escape shared by %q and YAML, or nullptr: JSON's and two more.
const char* CommonEscape(char32_t cp) {
    if (cp == '\a') return "\\a";
    if (cp == '\v') return "\\v";
    return cp < 0x80 ? JSONShortEscape(static_cast<char>(cp)) : nullptr;
}

// The one walk under the escapers: `onChar(cp, raw)` for each UTF-8
// character of `s` (`raw` its bytes), `onBadByte(b)` for each byte that starts
// none.
template <class OnChar, class OnBadByte>
void ForEachCodePoint(std::string_view s, OnChar onChar, OnBadByte onBadByte) {
    // After a bad byte the walk moves on by one byte only, so a valid character right behind a
    // broken sequence is not lost. For the bytes E2 82 41, onBadByte gets E2 and then 82, and
    // onChar gets "A".
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t len = DecodeUtf8(s, i, &cp);
        if (len == 0) {
            onBadByte(static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        onChar(cp, s.substr(i, len));
        i += len;
    }
}

}  // namespace

bool HidesText(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF;
}

std::string EscapeJSONForHTML(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    // Going byte by byte is enough: the three characters are ASCII, and every byte of a longer
    // UTF-8 sequence is 0x80 or above, so none can match by accident.
    for (char c : json) {
        if (const char* e = JSONHTMLEscape(c))
            out += e;
        else
            out += c;
    }
    return out;
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    ForEachCodePoint(
        s,
        [&](char32_t cp, std::string_view raw) {
            if (const char* e = CommonEscape(cp))
                out += e;
            else if (cp < 0x20 || cp == 0x7F)
                AppendEscape(out, "\\x", cp, 2);
            else if (IsPrint(cp))
                out += raw;
            else if (cp < 0x10000)
                AppendEscape(out, "\\u", cp, 4);
            else
                AppendEscape(out, "\\U", cp, 8);
        },
        [&](unsigned char b) { AppendEscape(out, "\\x", b, 2); });
    out += '"';
    return out;
}

size_t ShownPrefix(std::string_view s, std::string_view keep) {
    size_t i = 0;
    while (i < s.size()) {
        // Printable ASCII, most of any text, is passed over first.
        i += PrintableASCIIRun(s, i);
        // DecodeUtf8 reads s[i] without a check, so the end must be caught here.
        if (i == s.size()) break;
        char32_t cp = 0;
        const size_t len = DecodeUtf8(s, i, &cp);
        if (len == 0) return i;
        // Only ASCII characters can be kept. Without the range test the cast would cut U+200D down
        // to 0x0D, and a `keep` holding a carriage return would let that invisible mark through.
        const bool kept = cp < 0x80 && keep.find(static_cast<char>(cp)) != std::string_view::npos;
        if (!kept && HidesText(cp)) return i;
        i += len;
    }
    return i;
}

void AppendEscapedControls(std::string& out, std::string_view s, std::string_view keep) {
    for (;;) {
        // ShownPrefix stops either at the end or at something that must be escaped, so what
        // follows needs no second test. With nothing kept, "a", ESC, "[m" gives "a", then \x1b,
        // then "[m" on the next round.
        const size_t shown = ShownPrefix(s, keep);
        out.append(s.substr(0, shown));
        s.remove_prefix(shown);
        if (s.empty()) return;
        char32_t cp = 0;
        const size_t len = DecodeUtf8(s, 0, &cp);
        if (len == 0)
            AppendEscape(out, "\\x", static_cast<unsigned char>(s[0]), 2);
        else if (cp < 0x80)
            AppendEscape(out, "\\x", cp, 2);
        else
            AppendEscape(out, "\\u", cp, 4);
        // An invalid sequence gives up one byte, so the bytes after it are judged afresh.
        s.remove_prefix(len == 0 ? 1 : len);
    }
}

std::string EscapeControls(std::string_view s, std::string_view keep) {
    std::string out;
    out.reserve(s.size());
    AppendEscapedControls(out, s, keep);
    return out;
}

std::string ServerText(std::string_view s, std::string_view keep) {
    // Past this test the text is longer than the limit, so s[cut] below is in range.
    if (s.size() <= kShownTextBytes) return EscapeControls(s, keep);
    // If a three-byte character starts at byte 4095, s[4096] is a continuation byte and the cut
    // moves back to 4095; a text of 5000 bytes then reports 905 not shown. The count is of source
    // bytes, not of the escaped output. The limit of three steps stops a long run of stray
    // continuation bytes from pulling the cut back further.
    size_t cut = kShownTextBytes;
    // Back to the start of a character cut in two (at most three continuation bytes).
    for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
    return EscapeControls(s.substr(0, cut), keep) + " ... [" + std::to_string(s.size() - cut) + " bytes not shown]";
}

// Controls (a line feed is handled apart), DEL, the C1 range, the old line
// and paragraph separators, the byte-order mark and the non-characters
// U+FFFE/U+FFFF.
bool YAMLMustEscape(char32_t cp) {
    return (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
           cp == 0xFFFE || cp == 0xFFFF;
}

std::string YAMLDoubleQuoted(std::string_view s) {
    std::string out = "\"";
    ForEachCodePoint(
        s,
        [&](char32_t cp, std::string_view raw) {
            // The short escapes come first, so a line feed becomes \n here even though
            // YAMLMustEscape does not ask for it. The characters left for the last branch lie
            // between U+2028 and U+FFFF, so four digits hold them.
            if (const char* e = CommonEscape(cp))
                out += e;
            else if (cp == 0)
                out += "\\0";
            else if (cp == 0x1B)
                out += "\\e";
            else if (!YAMLMustEscape(cp))
                out += raw;
            else if (cp <= 0xFF)
                AppendEscape(out, "\\x", cp, 2, HexCase::Upper);
            else
                AppendEscape(out, "\\u", cp, 4, HexCase::Upper);
        },
        [&](unsigned char b) { AppendEscape(out, "\\x", b, 2, HexCase::Upper); });
    out += '"';
    return out;
}

std::string JSONString(std::string_view s) {
    std::string out = "\"";
    ForEachCodePoint(
        s,
        [&](char32_t cp, std::string_view raw) {
            if (cp >= 0x80) {
                if (cp == 0x2028 || cp == 0x2029)
                    AppendEscape(out, "\\u", cp, 4);
                else
                    out += raw;
                return;
            }
            const char c = raw.front();
            if (const char* e = JSONShortEscape(c))
                out += e;
            else if (const char* html = JSONHTMLEscape(c))
                out += html;
            else if (cp < 0x20)
                AppendEscape(out, "\\u", cp, 4);
            else
                out += c;
        },
        [&](unsigned char) { out += "\\ufffd"; });
    out += '"';
    return out;
}

std::string PrometheusLabelValue(std::string_view s) {
    std::string out;
    // Just three characters are escaped; other controls, such as a tab, are copied unchanged.
    ForEachCodePoint(
        s,
        [&](char32_t, std::string_view raw) {
            if (raw == "\\")
                out += "\\\\";
            else if (raw == "\"")
                out += "\\\"";
            else if (raw == "\n")
                out += "\\n";
            else
                out += raw;
        },
        [&](unsigned char) { out += "\uFFFD"; });
    return out;
}

}  // namespace text

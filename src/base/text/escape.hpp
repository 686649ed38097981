#pragma once
// The escapers: each turns any text into a form that its reader shows or
// reads back without surprises, and each is written only here.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// A text in double quotes with backslash escapes (the "%q" of messages):
// quotes, backslashes, control characters and invalid UTF-8 are escaped,
// printable UTF-8 stays as it is.
std::string Quote(std::string_view s);

// Text made safe to show on a terminal: control characters other than those
// in `keep`, DEL, C1 controls, bytes that are not UTF-8, and the invisible
// marks that reorder or hide text are shown as \xNN / \uNNNN escapes.
std::string EscapeControls(std::string_view s, std::string_view keep);
// The same, appended to `out`.
void AppendEscapedControls(std::string& out, std::string_view s, std::string_view keep);
// The length of the start of `s` that EscapeControls(s, keep) leaves as it is.
size_t ShownPrefix(std::string_view s, std::string_view keep);
// Whether EscapeControls escapes the character `cp` (unless it is kept): a
// control, or a mark that moves the cursor, rewrites the screen or reorders
// text.
bool HidesText(char32_t cp);

// At most this many bytes of one server-supplied text are printed.
inline constexpr size_t kShownTextBytes = 4096;

// A text from a server as it may be printed: its first kShownTextBytes bytes
// (a character is not split) through EscapeControls(..., keep), followed by
// " ... [N bytes not shown]" when the text is longer.
std::string ServerText(std::string_view s, std::string_view keep = "");

// True for the characters that no YAML reader takes back unchanged from a
// plain, quoted or block scalar, so only the double-quoted form can hold them.
bool YAMLMustEscape(char32_t cp);

// `s` as a YAML double-quoted scalar, quotes included. `s` must be valid
// UTF-8 (other bytes have no double-quoted form; YAML writes them as binary):
// a byte that is not is written as \xNN, which reads back as U+00NN.
std::string YAMLDoubleQuoted(std::string_view s);

// `s` as a compact JSON string, quotes included. Besides the standard escapes,
// "<", ">" and "&" are escaped so that the text is safe inside HTML, and
// U+2028/U+2029 so that it is safe inside JavaScript; invalid UTF-8 bytes
// become U+FFFD.
std::string JSONString(std::string_view s);

// JSON's short escape of a byte inside a string (\" \\ \b \f \n \r \t),
// nullptr for any other byte.
constexpr const char* JSONShortEscape(char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

// The escape of "<", ">" or "&" inside a JSON string (\u003c, \u003e, \u0026),
// which keeps the text safe inside HTML; nullptr for any other byte.
constexpr const char* JSONHTMLEscape(char c) {
    switch (c) {
        case '<':
            return "\\u003c";
        case '>':
            return "\\u003e";
        case '&':
            return "\\u0026";
        default:
            return nullptr;
    }
}

// A finished JSON text with "<", ">" and "&" escaped by JSONHTMLEscape. They
// only ever occur inside strings, so the text stays valid JSON.
std::string EscapeJSONForHTML(std::string_view json);

// `s` as a label value of the Prometheus text format, without the quotes:
// backslash, double quote and line feed escaped as the format requires;
// invalid UTF-8 bytes become U+FFFD, since the format is UTF-8.
std::string PrometheusLabelValue(std::string_view s);

}  // namespace text

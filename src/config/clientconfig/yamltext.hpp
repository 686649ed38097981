#pragma once
// The small YAML writer behind Encode: how one text is written so that any
// YAML reader gives back exactly that text.

#include <string>
#include <string_view>

namespace clientconfig::yamltext {

enum class Style {
    Plain,         // as it is
    SingleQuoted,  // 'text', with '' for a quote
    DoubleQuoted,  // "text", with backslash escapes
    Literal,       // a | block, one text line per line
    Binary,        // !!binary base64, for bytes that are not UTF-8
};

// The style for `s` as a mapping value or list item; `key` asks for a
// mapping key, which must stay on one line.
Style ChooseStyle(std::string_view s, bool key);

// True when `s` written plain would be read as something other than a text:
// a null, a boolean, a number, a timestamp or a merge key, under the current
// or the older YAML rules.
bool ReadsAsNonText(std::string_view s);

// `s` in a single-line style (not Literal), ready to follow "key: " or "- ".
std::string Inline(std::string_view s, Style style);

// `s` as a mapping value or list item whose key or dash is at column
// `indent`: everything after the ":" or "-", from the blank to the last line
// feed included.
std::string Value(std::string_view s, int indent);

// `s` as a mapping key at column `indent`, ending with ":" (no line feed).
// Keys too long for the one-line form use the explicit "? key" form.
std::string Key(std::string_view s, int indent);

}  // namespace clientconfig::yamltext

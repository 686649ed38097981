#pragma once
// Small text helpers shared by the commands.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// A text in double quotes with backslash escapes (the "%q" of messages):
// quotes, backslashes, control characters and invalid UTF-8 are escaped,
// printable UTF-8 stays as it is.
std::string Quote(std::string_view s);

// Decodes the UTF-8 sequence at s[i]: its length, or 0 when it is invalid
// (overlong, surrogate, beyond U+10FFFF or cut short).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp);
bool ValidUtf8(std::string_view s);

// Text made safe to show on a terminal: control characters other than those
// in `keep`, DEL, C1 controls, bytes that are not UTF-8, and the invisible
// marks that reorder or hide text are shown as \xNN / \uNNNN escapes.
std::string EscapeControls(std::string_view s, std::string_view keep);

// At most this many bytes of one server-supplied text are printed.
inline constexpr size_t kShownTextBytes = 4096;

// A text from a server as it may be printed: its first kShownTextBytes bytes
// (a character is not split) through EscapeControls(..., keep), followed by
// " ... [N bytes not shown]" when the text is longer.
std::string ServerText(std::string_view s, std::string_view keep = "");

// Removes ASCII and Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace common

#include "list/table.hpp"

#include <utf8proc.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "common/memory.hpp"
#include "common/strings.hpp"
#include "text/escape.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace list {
namespace {

constexpr std::string_view kSeparator = " | ";

// Length of the SGR sequence ("ESC [ params m") starting at s[i], 0 when
// there is none.
size_t SgrLength(std::string_view s, size_t i) {
    if (s[i] != '\x1b' || i + 1 >= s.size() || s[i + 1] != '[') return 0;
    for (size_t k = i + 2; k < s.size(); ++k) {
        char c = s[k];
        if (c == 'm') return k - i + 1;
        if (!(text::IsDigit(c) || c == ';')) return 0;
    }
    return 0;
}

// Line `n` of a cell (its text split at line feeds) and how many it has.
size_t LineCount(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1; }

std::string_view Line(std::string_view text, size_t n) {
    size_t begin = 0;
    for (; n > 0; --n) begin = text.find('\n', begin) + 1;
    size_t end = text.find('\n', begin);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// `segment` in `color`, or plain when colour is off or there is nothing to colour.
void AppendColored(std::string& out, std::string_view segment, std::string_view color, bool on) {
    if (!on || segment.empty()) {
        out += segment;
        return;
    }
    out += color;
    out += segment;
    out += kReset;
}

// The character at s[i] when it is written in two bytes (U+0080 to U+07FF,
// as accents and most alphabets are), else 0.
char32_t TwoByteCharacter(std::string_view s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0xC2 || lead > 0xDF || i + 1 >= s.size()) return 0;  // below C2: a byte alone or an overlong form
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if ((next & 0xC0) != 0x80) return 0;
    return (char32_t{lead} & 0x1F) << 6 | (next & 0x3F);
}

// utf8proc's width of a two-byte character, looked up in a table made once.
int TwoByteWidth(char32_t cp) {
    static const std::array<signed char, 0x800> kWidths = [] {
        std::array<signed char, 0x800> widths{};
        for (utf8proc_int32_t c = 0x80; c < 0x800; ++c)
            widths[static_cast<size_t>(c)] = static_cast<signed char>(utf8proc_charwidth(c));
        return widths;
    }();
    return kWidths[cp];
}

// TwoByteWidth, or -1 for a character that hides text, in one look-up.
int ShownTwoByteWidth(char32_t cp) {
    static const std::array<signed char, 0x800> kWidths = [] {
        std::array<signed char, 0x800> widths{};
        for (char32_t c = 0x80; c < 0x800; ++c)
            widths[c] = text::HidesText(c) ? static_cast<signed char>(-1) : static_cast<signed char>(TwoByteWidth(c));
        return widths;
    }();
    return kWidths[cp];
}

// Room past a row's end that Pad may write over: the next row, or the
// string's end, takes it again.
constexpr size_t kRowSlack = 32;

// Copies `s` to `to` (see CopyShort) and returns where it ends.
char* PutShort(char* to, std::string_view s) { return common::CopyShort(to, s.data(), s.size()); }

// `n` spaces at `to`: up to kRowSlack of them written at once.
char* Pad(char* to, size_t n) {
    static constexpr std::string_view kSpaces = "                                ";
    static_assert(kSpaces.size() == kRowSlack);
    if (n <= kRowSlack) {
        std::memcpy(to, kSpaces.data(), kRowSlack);
    } else {
        std::memset(to, ' ', n);
    }
    return to + n;
}

}  // namespace

int DisplayWidth(std::string_view s) {
    int width = 0;
    size_t i = 0;
    while (i < s.size()) {
        const size_t plain = text::PrintableASCIIRun(s, i);  // most of any table
        width += static_cast<int>(plain);
        i += plain;
        if (i == s.size()) break;
        if (size_t n = SgrLength(s, i)) {
            i += n;
            continue;
        }
        if (const char32_t cp = TwoByteCharacter(s, i); cp != 0) {
            width += TwoByteWidth(cp);
            i += 2;
            continue;
        }
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (n <= 0) {
            ++width;
            ++i;
            continue;
        }
        width += utf8proc_charwidth(cp);
        i += static_cast<size_t>(n);
    }
    return width;
}

// Line feeds stay: a multi-line cell spans several table lines.
constexpr std::string_view kKeptInCells = "\n";

std::string SafeCell(std::string_view s) { return text::EscapeControls(s, kKeptInCells); }

void SafeCell(std::string& cell, std::string_view s) {
    cell.clear();
    text::AppendEscapedControls(cell, s, kKeptInCells);
}

bool ColorWanted() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0';
}

void Widen(std::vector<int>& widths, const Row& row, std::span<int> measured) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t c = 0; c < row.size(); ++c) {
        std::string_view text = row[c];
        const size_t lines = LineCount(text);
        for (size_t n = 0; n < lines; ++n) {
            const int w = DisplayWidth(Line(text, n));
            widths[c] = std::max(widths[c], w);
            if (c < measured.size()) measured[c] = lines == 1 ? w : -1;
        }
    }
}

void AppendRow(std::string& out, const Row& row, const std::vector<int>& widths, bool header, bool color,
               std::span<const int> measured) {
    size_t height = 1;
    for (const auto& cell : row) height = std::max(height, LineCount(cell));
    std::string segment;
    for (size_t line = 0; line < height; ++line) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0) AppendColored(out, kSeparator, kSeparatorColor, color);
            const bool have = line < LineCount(row[c]);
            segment.assign(have ? Line(row[c], line) : std::string_view());
            if (c + 1 < row.size()) {
                int used = 0;
                if (c < measured.size() && measured[c] >= 0)
                    used = measured[c];
                else if (have)
                    used = DisplayWidth(segment);
                segment.append(static_cast<size_t>(widths[c] - used), ' ');
            }
            AppendColored(out, segment, kHeaderColor, color && header);
        }
        out += '\n';
    }
}

int PlainCellWidth(std::string_view cell) {
    // Printable ASCII and shown two-byte characters, most of any catalogue,
    // are measured in one pass; any other cell as DisplayWidth measures it.
    int width = 0;
    for (size_t i = 0;;) {
        const size_t plain = text::PrintableASCIIRun(cell, i);
        width += static_cast<int>(plain);
        i += plain;
        if (i == cell.size()) return width;
        const char32_t cp = TwoByteCharacter(cell, i);
        if (cp == 0) break;
        const int w = ShownTwoByteWidth(cp);
        if (w < 0) break;
        width += w;
        i += 2;
    }
    if (text::ShownPrefix(cell, kKeptInCells) != cell.size() || cell.find('\n') != std::string_view::npos) return -1;
    return DisplayWidth(cell);
}

void AppendPlainRow(std::string& out, std::span<const std::string_view> cells, std::span<const int> cellWidths,
                    const std::vector<int>& widths, bool color) {
    static const std::string kColoredSeparator =
        std::string(kSeparatorColor).append(kSeparator).append(kReset);  // as AppendColored writes it
    const std::string_view separator = color ? std::string_view(kColoredSeparator) : kSeparator;
    auto padding = [&](size_t c) { return c + 1 < cells.size() ? static_cast<size_t>(widths[c] - cellWidths[c]) : 0; };
    // The row is measured, then written in one step: a catalogue has many.
    size_t size = 1;
    for (size_t c = 0; c < cells.size(); ++c) size += (c > 0 ? separator.size() : 0) + cells[c].size() + padding(c);
    const size_t at = out.size();
    out.resize_and_overwrite(at + size + kRowSlack, [&](char* buf, size_t) {
        char* p = buf + at;
        for (size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) p = PutShort(p, separator);
            p = Pad(PutShort(p, cells[c]), padding(c));
        }
        *p = '\n';
        return at + size;  // not the size handed in: g++ 12's library hands in the grown capacity
    });
}

std::string RenderTable(const std::vector<Row>& rows, bool color) {
    std::vector<int> widths;
    for (const auto& row : rows) Widen(widths, row);
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) AppendRow(out, rows[r], widths, r == 0, color);
    out += '\n';
    return out;
}

}  // namespace list

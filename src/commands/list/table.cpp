#include "list/table.hpp"

#include <algorithm>
#include <cstdlib>
#include <utf8proc.h>

#include "common/strings.hpp"
#include "text/escape.hpp"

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
        if (!((c >= '0' && c <= '9') || c == ';')) return 0;
    }
    return 0;
}

// One table line of a cell: the cell split at its line feeds.
struct Cell {
    std::vector<std::string> lines;
    std::vector<int> widths;
};

Cell SplitCell(const std::string& text) {
    Cell c;
    c.lines = common::Split(text, "\n");
    for (const auto& l : c.lines) c.widths.push_back(DisplayWidth(l));
    return c;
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

}  // namespace

int DisplayWidth(std::string_view s) {
    int width = 0;
    size_t i = 0;
    while (i < s.size()) {
        if (size_t n = SgrLength(s, i)) {
            i += n;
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

std::string SafeCell(std::string_view s) {
    // Line feeds stay: a multi-line cell spans several table lines.
    return text::EscapeControls(s, "\n");
}

bool ColorWanted() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0';
}

std::string RenderTable(const std::vector<Row>& rows, bool color) {
    std::vector<std::vector<Cell>> cells;
    size_t ncols = 0;
    for (const auto& row : rows) {
        auto& out = cells.emplace_back();
        for (const auto& text : row) out.push_back(SplitCell(text));
        ncols = std::max(ncols, row.size());
    }
    std::vector<int> colWidth(ncols, 0);
    for (const auto& row : cells)
        for (size_t c = 0; c < row.size(); ++c)
            for (int w : row[c].widths) colWidth[c] = std::max(colWidth[c], w);

    std::string out;
    for (size_t r = 0; r < cells.size(); ++r) {
        const auto& row = cells[r];
        const bool header = r == 0;
        size_t height = 1;
        for (const auto& cell : row) height = std::max(height, cell.lines.size());
        for (size_t line = 0; line < height; ++line) {
            for (size_t c = 0; c < row.size(); ++c) {
                if (c > 0) AppendColored(out, kSeparator, kSeparatorColor, color);
                const bool have = line < row[c].lines.size();
                std::string segment = have ? row[c].lines[line] : std::string();
                if (c + 1 < row.size()) {
                    int used = have ? row[c].widths[line] : 0;
                    segment.append(static_cast<size_t>(colWidth[c] - used), ' ');
                }
                AppendColored(out, segment, kHeaderColor, color && header);
            }
            out += '\n';
        }
    }
    out += '\n';
    return out;
}

}  // namespace list

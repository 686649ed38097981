#pragma once
// A plain text table for the terminal: left-aligned columns sized by display
// width, " | " between cells, a bright cyan header and grey separators.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace list {

using Row = std::vector<std::string>;

// SGR sequences the table writes.
inline constexpr std::string_view kHeaderColor = "\x1b[96m";
inline constexpr std::string_view kSeparatorColor = "\x1b[90m";
inline constexpr std::string_view kReset = "\x1b[0m";

// Terminal columns `s` occupies: wide characters count two, combining and
// other zero-width characters nothing, SGR colour sequences nothing; a byte
// that is not valid UTF-8 counts one.
int DisplayWidth(std::string_view s);

// Service text made safe to print on a terminal: control characters other
// than the line feed (ESC, CR, BS, DEL, C1...) are shown as \xNN or \uNNNN so
// that a record cannot move the cursor or recolour the screen.
std::string SafeCell(std::string_view s);
// The same, into `cell`, whose room is used again (a table of many rows).
void SafeCell(std::string& cell, std::string_view s);

// True unless NO_COLOR is set to a non-empty value.
bool ColorWanted();

// The table's text. rows[0] is the header. Every cell but the last of a row
// is padded to its column's width; a cell with line feeds spans several lines
// (the row is as tall as its tallest cell). Every line ends with "\n" and one
// empty line follows the table. Without `color` no escape is written.
//
// With colour, every cell segment of the header is wrapped in
// kHeaderColor...kReset, every separator (header or not) in
// kSeparatorColor...kReset, and data cells carry no escapes; an empty segment
// gets none either. Each colour is reset before the next one starts and
// before the line ends, so nothing bleeds into the following text.
std::string RenderTable(const std::vector<Row>& rows, bool color);

// RenderTable in two passes, for a table too long to hold as rows: every row
// widens `widths` (one entry per column) first, then each row is appended
// with the final widths, and the caller adds the empty line after the table.
// So that no cell is measured twice, Widen can keep the width of each of the
// row's first cells in `measured` (-1 for a cell of several lines), and
// AppendRow pads those cells by what it is given.
void Widen(std::vector<int>& widths, const Row& row, std::span<int> measured = {});
void AppendRow(std::string& out, const Row& row, const std::vector<int>& widths, bool header, bool color,
               std::span<const int> measured = {});

// The quick way for the rows of a long table whose cells are plain: one line
// each that SafeCell leaves as it is. PlainCellWidth is such a cell's display
// width, or -1 for any other cell (which goes through SafeCell, Widen and
// AppendRow). AppendPlainRow appends a data row of plain cells exactly as
// AppendRow would, given each cell's width.
int PlainCellWidth(std::string_view cell);
void AppendPlainRow(std::string& out, std::span<const std::string_view> cells, std::span<const int> cellWidths,
                    const std::vector<int>& widths, bool color);

}  // namespace list

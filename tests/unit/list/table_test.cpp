/*
 * Checks how rows become terminal text, from the columns a cell takes up, through the escaping of
 * control characters, to padded and coloured lines. Most expected layouts are spelled out byte for
 * byte, so one stray space or colour escape fails a test. The quick way for plain rows is instead
 * compared with AppendRow: PlainCellWidth first measures a cell, and a negative result means that
 * AppendPlainRow must not be given it.
 */
#include "list/table.hpp"

#include <gtest/gtest.h>

namespace {

using list::DisplayWidth;
using list::RenderTable;
using list::Row;

// Shorthands so that expected bytes read like the layout they pin.
const std::string C = "\x1b[96m";  // header colour
const std::string G = "\x1b[90m";  // separator colour
const std::string R = "\x1b[0m";   // reset
// Built from G and R, which must stay above it: constants of one file are initialised in the order
// they are written.
const std::string SEP = G + " | " + R;

TEST(TableDisplayWidth, CountsTerminalColumns) {
    struct Case {
        const char* name;
        std::string text;
        int width;
    };
    // Broken UTF-8 counts one column per byte: \xe6 announces three bytes but only two are there,
    // so the width is 2. The literal after \xff is split because "b" would otherwise be read as a
    // further hex digit.
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "PRODUCT_ID", 10},
        {"wide CJK counts two", "\u65e5\u672c\u8a9e", 6},
        {"fullwidth latin", "\uff21\uff22", 4},
        {"combining mark counts nothing", "e\u0301", 1},
        {"ellipsis is narrow", "8\u20269", 3},
        {"colour codes count nothing", "\x1b[96mab\x1b[0m", 2},
        {"multi-parameter SGR", "\x1b[1;38;5;208mx\x1b[0m", 1},
        {"invalid byte counts one",
         "a\xff"
         "b",
         3},
        {"truncated sequence counts per byte", "\xe6\x97", 2},
        {"two-byte letters count one", "\u00e9t\u00e9 \u05d0\u0436", 6},
        {"overlong two-byte form counts per byte", "\xc0\xaf", 2},
        {"two-byte lead at the end counts one", "a\xc3", 2},
        {"two-byte lead before ASCII counts one", "\xc3(", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.name;
}

TEST(TableSafeCell, ShowsControlCharactersInsteadOfSendingThem) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain name", "plain name"},
        {"line\nbreak", "line\nbreak"},                  // multi-line cells stay
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},  // no recolouring by the service
        {"over\rwrite", "over\\x0dwrite"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b"
         "2J",
         "c1\\u009b2J"},  // 8-bit CSI
        {"bad\xff", "bad\\xff"},
        {"\u65e5\u672c e\u0301 \u2026", "\u65e5\u672c e\u0301 \u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(list::SafeCell(c.in), c.out) << c.in;
}

TEST(TableRender, PlainLayout) {
    std::vector<Row> rows{{"PRODUCT_ID", "PRODUCT_NAME", "ENABLED"},
                          {"alpha", "Alpha product with a long name", "yes"},
                          {"b", "B", "no"}};
    // A column is as wide as its widest cell, header included: 10 for PRODUCT_ID and 30 for the
    // long name, so "alpha" gets five spaces. An empty line closes the table.
    EXPECT_EQ(RenderTable(rows, false),
              "PRODUCT_ID | PRODUCT_NAME                   | ENABLED\n"
              "alpha      | Alpha product with a long name | yes\n"
              "b          | B                              | no\n"
              "\n");
}

TEST(TableRender, LastCellIsNeverPadded) {
    std::vector<Row> rows{{"A", "LONGHEADER"}, {"x", "y"}};
    EXPECT_EQ(RenderTable(rows, false), "A | LONGHEADER\nx | y\n\n");
}

TEST(TableRender, ColouredLayout) {
    std::vector<Row> rows{{"ID", "NAME"}, {"alpha", "A"}};
    // The header's padding lies inside its colour: "ID" plus three spaces to match "alpha". In the
    // other rows only the separator is coloured.
    EXPECT_EQ(RenderTable(rows, true), C + "ID   " + R + SEP + C + "NAME" + R + "\n" + "alpha" + SEP + "A\n" + "\n");
}

TEST(TableRender, HeaderOnly) {
    std::vector<Row> rows{{"PRODUCT_ID", "PRODUCT_NAME", "ENABLED"}};
    EXPECT_EQ(RenderTable(rows, false), "PRODUCT_ID | PRODUCT_NAME | ENABLED\n\n");
    EXPECT_EQ(RenderTable(rows, true),
              C + "PRODUCT_ID" + R + SEP + C + "PRODUCT_NAME" + R + SEP + C + "ENABLED" + R + "\n\n");
}

TEST(TableRender, WideCharactersStretchTheColumnByDisplayWidth) {
    // Three wide characters take six columns: the header "ID" is padded to
    // six, not to the nine bytes of the name.
    std::vector<Row> rows{{"ID", "X"}, {"\u65e5\u672c\u8a9e", "1"}, {"e\u0301", "2"}};
    EXPECT_EQ(RenderTable(rows, false),
              "ID     | X\n"
              "\u65e5\u672c\u8a9e | 1\n"
              "e\u0301      | 2\n"
              "\n");
}

TEST(TableRender, MultiLineCellsSpanLines) {
    std::vector<Row> rows{{"A", "B", "C"}, {"one\ntwo\nthree", "x", "p\nq"}, {"z", "y", "w"}};
    // The row takes three lines, as many as its tallest cell, and shorter cells are filled with
    // blanks. The first column is five wide, for "three", the longest single line. The third line
    // ends in the separator's own space because its last cell has nothing left.
    EXPECT_EQ(RenderTable(rows, false),
              "A     | B | C\n"
              "one   | x | p\n"
              "two   |   | q\n"
              "three |   | \n"
              "z     | y | w\n"
              "\n");
}

TEST(TableRender, MultiLineHeaderKeepsColourPerSegment) {
    // Blank segments of the header's extra lines carry no escapes of their own.
    std::vector<Row> rows{{"A\nB", "C"}, {"x", "y"}};
    EXPECT_EQ(RenderTable(rows, true),
              C + "A" + R + SEP + C + "C" + R + "\n" + C + "B" + R + SEP + "\n" + "x" + SEP + "y\n" + "\n");
}

// Even with colour on, no escape is written when there are no rows.
TEST(TableRender, NoRowsGivesTheEmptyLineOnly) { EXPECT_EQ(RenderTable({}, true), "\n"); }

}  // namespace

namespace {

// The quick way for plain rows must write what AppendRow writes, and must
// refuse every cell that AppendRow would escape or split. It copies short
// texts and padding a word at a time: cells and padding around those sizes,
// and rows one after another, show it writes only what AppendRow does.
TEST(TablePlainRow, WritesWhatAppendRowWrites) {
    struct Case {
        std::string name;
        std::string cell;
        bool plain;
    };
    std::vector<Case> cases = {
        {"ascii", "prod-1", true},
        {"empty", "", true},
        {"accented", "\u00e9dition <1>", true},
        {"wide", "\u65e5\u672c", true},
        {"combining", "e\u0301", true},
        {"accented then wide", "\u00e9\u65e5x", true},
        {"accented then line feed", "\u00e9\nb", false},
        {"two-byte lead cut short", "\u00e9\xc3", false},
        {"line feed", "a\nb", false},
        {"escape", "a\x1b[31mb", false},
        {"tab", "a\tb", false},
        {"C1 control", "a\u0085b", false},
        {"bidi override", "a\u202eb", false},
        {"invalid byte", "a\xff", false},
    };
    // Lengths at, just below and just above 8, 16 and 32 bytes, where a copy by words is most
    // likely to take too much or too little.
    for (const size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64})
        cases.push_back({std::to_string(n) + " bytes", std::string(n, 'a'), true});
    for (const bool color : {false, true}) {
        for (const auto& c : cases) {
            const int width = list::PlainCellWidth(c.cell);
            // The width doubles as the verdict: zero is a valid width for the empty cell, so only
            // a negative one means refused.
            EXPECT_EQ(width >= 0, c.plain) << c.name;
            if (width < 0) continue;
            for (const int pad : {0, 3, 31, 32, 33, 40}) {
                const Row row{c.cell, "x", "yes"};
                // The first column is wider than its cell by `pad`. The second always needs three
                // spaces after "x", and the last fits "yes" exactly.
                const std::vector<int> widths{width + pad, 4, 3};
                std::string slow, quick;
                const std::string_view cells[] = {c.cell, "x", "yes"};
                // These must be the display widths of `cells` in the same order.
                const int cellWidths[] = {width, 1, 3};
                // Both ways append to their string, so the second row starts where the first
                // ended, and bytes left over from the first would show.
                for (int rows = 0; rows < 2; ++rows) {
                    list::AppendRow(slow, row, widths, false, color);
                    list::AppendPlainRow(quick, cells, cellWidths, widths, color);
                }
                EXPECT_EQ(quick, slow) << c.name << ", padded by " << pad;
            }
        }
    }
}

}  // namespace

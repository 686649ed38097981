#include <gtest/gtest.h>

#include <cerrno>

#include "common/error.hpp"
#include "common/strings.hpp"

namespace {

struct QuoteCase {
    std::string in;
    std::string want;
};

TEST(CommonQuote, EscapesLikeQuotedFormat) {
    const QuoteCase cases[] = {
        {"", R"("")"},
        {"prod-a", R"("prod-a")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        {"h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80", "\"h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80\""},
        // Invalid UTF-8 shows byte by byte: stray, cut short, overlong, surrogate.
        {"\xff", R"("\xff")"},
        {"a\xc3", R"("a\xc3")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
        // Invisible or look-alike characters are escaped so they cannot hide.
        {"\xc2\xa0", R"("\u00a0")"},          // no-break space
        {"\xc2\x85", R"("\u0085")"},          // next line
        {"\xe2\x80\x8b", R"("\u200b")"},      // zero-width space
        {"\xe2\x80\xa8", R"("\u2028")"},      // line separator
        {"\xef\xbb\xbf", R"("\ufeff")"},      // byte-order mark
        {"\xee\x80\x80", R"("\ue000")"},      // private use
        {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use beyond the BMP
    };
    for (const auto& c : cases) EXPECT_EQ(common::Quote(c.in), c.want) << c.want;
}

TEST(CommonServerText, EscapesAndCutsWithANote) {
    const size_t n = common::kShownTextBytes;
    struct Case { std::string name; std::string in; std::string keep; std::string want; };
    const Case cases[] = {
        {"short text as it is", "plain text", "", "plain text"},
        {"controls escaped", "a\x1b]0;t\x07\rb\x7f", "", "a\\x1b]0;t\\x07\\x0db\\x7f"},
        {"kept newline", "a\nb\tc", "\n", "a\nb\\x09c"},
        {"invalid UTF-8", "x\xff\xfe", "", "x\\xff\\xfe"},
        {"exactly the limit", std::string(n, 'x'), "", std::string(n, 'x')},
        {"one byte over", std::string(n + 1, 'x'), "", std::string(n, 'x') + " ... [1 bytes not shown]"},
        {"a character is not split", std::string(n - 1, 'x') + "\xc3\xa9" + "yz", "",
         std::string(n - 1, 'x') + " ... [4 bytes not shown]"},
        {"escapes counted in input bytes", std::string(n + 1000, '\x07'), "",
         [] { std::string s; for (size_t i = 0; i < common::kShownTextBytes; ++i) s += "\\x07"; return s; }() +
             " ... [1000 bytes not shown]"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::ServerText(c.in, c.keep), c.want) << c.name;
}

TEST(CommonTrimSpace, TrimsAsciiAndUnicodeSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b \t\n", "a b"},
        {"\xc2\xa0x\xe3\x80\x80", "x"},          // no-break space, ideographic space
        {"\xc2\x85x\xe2\x80\xa9", "x"},          // next line, paragraph separator
        {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero-width space is no space
        {"x\xff ", "x\xff"},                     // invalid byte stops the trim
        {" \x80", "\x80"},                       // a stray continuation byte is kept
        {"\xc3\xa9 ", "\xc3\xa9"},               // multi-byte character before the space kept whole
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(common::TrimSpace(in), want) << common::Quote(in);
}

TEST(CommonUtf8, ValidatesSequences) {
    EXPECT_TRUE(common::ValidUtf8(""));
    EXPECT_TRUE(common::ValidUtf8("abc \xc3\xa9 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
    EXPECT_FALSE(common::ValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_FALSE(common::ValidUtf8("\xe0\x80\xaf"));      // overlong
    EXPECT_FALSE(common::ValidUtf8("\xed\xbf\xbf"));      // surrogate
    EXPECT_FALSE(common::ValidUtf8("\xe2\x82"));          // cut short
}

TEST(CommonFailErrno, SystemTextInLowerCase) {
    auto e = common::FailErrno("open /x: ", EACCES).error();
    EXPECT_EQ(e.Message(), "open /x: permission denied");
    EXPECT_EQ(e.Errno(), EACCES);
    EXPECT_EQ(common::FailErrno("read /x: ", EISDIR).error().Message(), "read /x: is a directory");
    EXPECT_EQ(common::FailErrno("", EIO).error().Message(), "input/output error");
    // The wrapping keeps the errno reachable.
    EXPECT_EQ(common::Error::Wrap("ctx: ", e).Errno(), EACCES);
}

}  // namespace

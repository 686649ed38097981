#include <gtest/gtest.h>

#include <string>

#include "text/escape.hpp"

namespace {

struct QuoteCase {
    std::string in;
    std::string want;
};

TEST(TextQuote, EscapesLikeQuotedFormat) {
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
        {"\xc2\xa0", R"("\u00a0")"},              // no-break space
        {"\xc2\x85", R"("\u0085")"},              // next line
        {"\xe2\x80\x8b", R"("\u200b")"},          // zero-width space
        {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
        {"\xef\xbb\xbf", R"("\ufeff")"},          // byte-order mark
        {"\xee\x80\x80", R"("\ue000")"},          // private use
        {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use beyond the BMP
    };
    for (const auto& c : cases) EXPECT_EQ(text::Quote(c.in), c.want) << c.want;
}

TEST(TextServerText, EscapesAndCutsWithANote) {
    const size_t n = text::kShownTextBytes;
    struct Case {
        std::string name;
        std::string in;
        std::string keep;
        std::string want;
    };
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
         [] {
             std::string s;
             for (size_t i = 0; i < text::kShownTextBytes; ++i) s += "\\x07";
             return s;
         }() +
             " ... [1000 bytes not shown]"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::ServerText(c.in, c.keep), c.want) << c.name;
}

TEST(TextYAMLDoubleQuoted, ByteThatIsNotUtf8EndsTheLoop) {
    // Callers write such text as binary; should one slip through it must not hang.
    EXPECT_EQ(text::YAMLDoubleQuoted("a\xff"
                                     "b"),
              R"("a\xFFb")");
}

TEST(TextPrometheusLabelValue, EscapesWhatTheFormatRequires) {
    const QuoteCase cases[] = {
        {"prod-a", "prod-a"},
        {R"(a\b)", R"(a\\b)"},
        {R"(say "hi")", R"(say \"hi\")"},
        {"two\nlines", R"(two\nlines)"},
        {"tab\tstays", "tab\tstays"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::PrometheusLabelValue(c.in), c.want) << c.in;
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "text/base64.hpp"
#include "text/hex.hpp"
#include "text/percent.hpp"
#include "text/utf8.hpp"

namespace {

TEST(TextUtf8, ValidatesSequences) {
    EXPECT_TRUE(text::ValidUtf8(""));
    EXPECT_TRUE(text::ValidUtf8("abc \xc3\xa9 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
    EXPECT_FALSE(text::ValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_FALSE(text::ValidUtf8("\xe0\x80\xaf"));      // overlong
    EXPECT_FALSE(text::ValidUtf8("\xed\xbf\xbf"));      // surrogate
    EXPECT_FALSE(text::ValidUtf8("\xe2\x82"));          // cut short
}

TEST(TextHex, DigitValuesAndFixedWidth) {
    EXPECT_EQ(text::HexDigitValue('0'), 0);
    EXPECT_EQ(text::HexDigitValue('9'), 9);
    EXPECT_EQ(text::HexDigitValue('a'), 10);
    EXPECT_EQ(text::HexDigitValue('F'), 15);
    EXPECT_EQ(text::HexDigitValue('g'), -1);
    EXPECT_EQ(text::HexDigitValue('/'), -1);
    for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(text::IsDigit(c)) << c;
    for (char c : std::string("/:aA \xb2")) EXPECT_FALSE(text::IsDigit(c)) << c;
    std::string out;
    text::AppendHex(out, 0xAB, 4);
    text::AppendHex(out, 0x1234F, 3, text::HexCase::Upper);  // only the lowest digits
    EXPECT_EQ(out, "00ab34F");
}

TEST(TextBase64, EncodeWithPadding) {
    EXPECT_EQ(text::Base64Encode(""), "");
    EXPECT_EQ(text::Base64Encode(":"), "Og==");
    EXPECT_EQ(text::Base64Encode("ab"), "YWI=");
    EXPECT_EQ(text::Base64Encode("abc"), "YWJj");
    EXPECT_EQ(text::Base64Encode("\xff\xfe"), "//4=");
}

TEST(TextBase64, DecodeIgnoresWhiteSpaceAndRefusesBadPadding) {
    const std::pair<const char*, const char*> good[] = {
        {"", ""}, {"YWJj", "abc"}, {"YW\n I=", "ab"}, {"Og==", ":"}, {"//4=", "\xff\xfe"},
    };
    for (const auto& [in, want] : good) {
        std::string out;
        ASSERT_TRUE(text::Base64Decode(in, &out)) << in;
        EXPECT_EQ(out, want) << in;
    }
    for (const char* bad : {"YWJ", "Y===", "Og==YWJj", "YW=j", "no*base64"}) {
        std::string out;
        EXPECT_FALSE(text::Base64Decode(bad, &out)) << bad;
    }
}

TEST(TextPercent, EncodeKeepsTheGivenBytes) {
    struct Case {
        std::string in;
        text::Escapes escapes;
        std::string want;
    };
    const Case cases[] = {
        {"a b/c~%", text::Escapes::Encode, "a%20b%2Fc~%25"},
        {"\xc3\xa9", text::Escapes::Encode, "%C3%A9"},      // upper-case hex
        {"%41%zz%4", text::Escapes::Keep, "%41%25zz%254"},  // only valid escapes stay
        {"%41", text::Escapes::Encode, "%2541"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::PercentEncode(c.in, text::kUnreserved, c.escapes), c.want) << c.in;
    EXPECT_EQ(text::PercentEncode("a:b@c/d;e f", text::kPathChars), "a:b@c/d;e%20f");
    // A complement keeps every byte but the named ones, whatever their value.
    const std::string raw("a?b#c%d \xff\x00", 10);
    EXPECT_EQ(text::PercentEncode(raw, ~text::ByteSet("%?#")), std::string("a%3Fb%23c%25d \xff\x00", 16));
}

TEST(TextPercent, DecodeKeepsWhatIsNoEscape) {
    EXPECT_EQ(text::PercentDecode("a%20b%2fc+d"), "a b/c+d");
    EXPECT_EQ(text::PercentDecode("100%"), "100%");
    EXPECT_EQ(text::PercentDecode("%zz%4"), "%zz%4");
    EXPECT_EQ(text::PercentDecode("%2525"), "%25");  // decoded once
}

TEST(TextPercent, FindBadEscapeGivesTheFirst) {
    EXPECT_EQ(text::FindBadEscape("a%20b"), std::string_view::npos);
    EXPECT_EQ(text::FindBadEscape(""), std::string_view::npos);
    EXPECT_EQ(text::FindBadEscape("%41%g1%"), 3u);
    EXPECT_EQ(text::FindBadEscape("ab%4"), 2u);
    EXPECT_EQ(text::FindBadEscape("%%41"), 0u);
}

}  // namespace

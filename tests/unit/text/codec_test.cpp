/*
 * Checks the text helpers: UTF-8 validation, runs of printable ASCII, hex digits, Base64 and
 * percent escapes. The cases sit at the edges where such code tends to go wrong, such as bytes
 * above 0x7F, embedded zero bytes, input cut short and the neighbours of a valid range. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/base64.hpp"
#include "text/hex.hpp"
#include "text/percent.hpp"
#include "text/utf8.hpp"

namespace {

TEST(TextUtf8, ValidatesSequences) {
    EXPECT_TRUE(text::ValidUtf8(""));
    // The last sequence is U+10FFFF, the highest code point, the counterpart of the first refused
    // one below.
    EXPECT_TRUE(text::ValidUtf8("abc \xc3\xa9 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
    EXPECT_FALSE(text::ValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_FALSE(text::ValidUtf8("\xe0\x80\xaf"));      // overlong
    EXPECT_FALSE(text::ValidUtf8("\xed\xbf\xbf"));      // surrogate
    EXPECT_FALSE(text::ValidUtf8("\xe2\x82"));          // cut short
}

// Every byte value at every place of the eight-byte reads and the tail
// after them: the run stops at the first byte outside space to tilde, and
// neither the byte after it nor the one before where the run starts changes
// that.
TEST(TextUtf8, PrintableASCIIRunStopsAtTheFirstOtherByte) {
    // An int counter, because a char could not count to 256. Bytes from 0x80 turn negative where
    // char is signed, which a careless comparison would treat as below the space.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool printable = b >= 0x20 && b < 0x7F;
        // Nineteen bytes make two eight-byte reads and a tail of three, so the tested byte visits
        // each position in both.
        for (size_t at = 0; at < 19; ++at) {
            std::string s(19, 'a');
            s[at] = c;
            // The byte after the tested one is unprintable, so a printable byte at 5 gives a run
            // of 6, and an unprintable one a run of 5.
            if (at + 1 < s.size()) s[at + 1] = '\x01';
            EXPECT_EQ(text::PrintableASCIIRun(s, 0), printable ? at + 1 : at) << "byte " << b << " at " << at;
            EXPECT_EQ(text::PrintableASCIIRun(s, at), printable ? 1u : 0u) << "byte " << b << " from " << at;
            if (at + 1 < s.size()) {
                // Starts just past the 0x01 byte, so all that remains is the letter a. With the
                // tested byte at 17 the start equals the size and the run is 0.
                EXPECT_EQ(text::PrintableASCIIRun(s, at + 2), s.size() - at - 2) << "byte " << b << " before";
            }
        }
        for (size_t size = 1; size < 8; ++size)  // shorter than one read
            EXPECT_EQ(text::PrintableASCIIRun(std::string(size - 1, 'a') + c, 0), printable ? size : size - 1);
    }
    EXPECT_EQ(text::PrintableASCIIRun("", 0), 0u);
    // The stop lies in the tail after two full reads, and the printable tilde behind it must not
    // be counted.
    EXPECT_EQ(text::PrintableASCIIRun(std::string(20, ' ') + "\x1f~", 0), 20u);
}

TEST(TextHex, DigitValuesAndFixedWidth) {
    EXPECT_EQ(text::HexDigitValue('0'), 0);
    EXPECT_EQ(text::HexDigitValue('9'), 9);
    EXPECT_EQ(text::HexDigitValue('a'), 10);
    EXPECT_EQ(text::HexDigitValue('F'), 15);
    // Failure is -1 because 0 is the value of a real digit.
    EXPECT_EQ(text::HexDigitValue('g'), -1);
    EXPECT_EQ(text::HexDigitValue('/'), -1);
    for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(text::IsDigit(c)) << c;
    // The slash and the colon stand directly before 0 and after 9 in ASCII. The last byte is
    // outside ASCII and may be negative as a char.
    for (char c : std::string("/:aA \xb2")) EXPECT_FALSE(text::IsDigit(c)) << c;
    std::string out;
    // Both calls append to the same string: 0xAB is padded to 00ab, then 0x1234F is cut to its low
    // three digits, 34F.
    text::AppendHex(out, 0xAB, 4);
    text::AppendHex(out, 0x1234F, 3, text::HexCase::Upper);  // only the lowest digits
    EXPECT_EQ(out, "00ab34F");
}

// One byte left over gives two characters and two padding signs, two bytes give three and one, and
// a full group of three gives none.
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
    // Missing padding, too much padding, data after the padding, padding inside a group, and
    // characters outside the alphabet.
    for (const char* bad : {"YWJ", "Y===", "Og==YWJj", "YW=j", "no*base64"}) {
        std::string out;
        EXPECT_FALSE(text::Base64Decode(bad, &out)) << bad;
    }
}

// Encode escapes a percent sign wherever it stands, so %41 becomes %2541. Keep leaves it alone
// only when two hex digits follow.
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
    // The path set lets the colon, at sign, slash and semicolon through, but a space is still
    // escaped.
    EXPECT_EQ(text::PercentEncode("a:b@c/d;e f", text::kPathChars), "a:b@c/d;e%20f");
    // A complement keeps every byte but the named ones, whatever their value.
    const std::string raw("a?b#c%d \xff\x00", 10);
    // The lengths are given because the text ends in a zero byte, which would otherwise cut the
    // string. Three of the ten bytes grow to three characters, giving 16.
    EXPECT_EQ(text::PercentEncode(raw, ~text::ByteSet("%?#")), std::string("a%3Fb%23c%25d \xff\x00", 16));
}

TEST(TextPercent, DecodeKeepsWhatIsNoEscape) {
    // A plus sign stays a plus: this is not form decoding, where it would mean a space.
    EXPECT_EQ(text::PercentDecode("a%20b%2fc+d"), "a b/c+d");
    EXPECT_EQ(text::PercentDecode("100%"), "100%");
    EXPECT_EQ(text::PercentDecode("%zz%4"), "%zz%4");
    EXPECT_EQ(text::PercentDecode("%2525"), "%25");  // decoded once
}

TEST(TextPercent, FindBadEscapeGivesTheFirst) {
    EXPECT_EQ(text::FindBadEscape("a%20b"), std::string_view::npos);
    EXPECT_EQ(text::FindBadEscape(""), std::string_view::npos);
    // The result is the position of the percent sign itself: %41 is valid, so the first bad one is
    // at 3, and the lone sign at the end is not reached.
    EXPECT_EQ(text::FindBadEscape("%41%g1%"), 3u);
    EXPECT_EQ(text::FindBadEscape("ab%4"), 2u);
    // The first sign is followed by another sign, not by hex digits, so it is bad even though a
    // valid %41 starts right after it.
    EXPECT_EQ(text::FindBadEscape("%%41"), 0u);
}

}  // namespace

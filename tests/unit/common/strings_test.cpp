#include <gtest/gtest.h>

#include <cerrno>

#include "common/error.hpp"
#include "common/strings.hpp"
#include "text/escape.hpp"

namespace {

TEST(CommonTrimSpace, TrimsAsciiAndUnicodeSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b \t\n", "a b"},
        {"\xc2\xa0x\xe3\x80\x80", "x"},                              // no-break space, ideographic space
        {"\xc2\x85x\xe2\x80\xa9", "x"},                              // next line, paragraph separator
        {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero-width space is no space
        {"x\xff ", "x\xff"},                                         // invalid byte stops the trim
        {" \x80", "\x80"},                                           // a stray continuation byte is kept
        {"\xc3\xa9 ", "\xc3\xa9"},                                   // multi-byte character before the space kept whole
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(common::TrimSpace(in), want) << text::Quote(in);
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

TEST(CommonError, SilenceIsAMarkNotAMessage) {
    common::Error silent("usage already shown");
    silent.MarkSilent();
    EXPECT_TRUE(silent.IsSilent());
    EXPECT_TRUE(common::Error::Wrap("run: ", silent).IsSilent());  // survives wrapping
    // The same text without the mark is an ordinary error that gets printed.
    EXPECT_FALSE(common::Error("usage already shown").IsSilent());
    EXPECT_FALSE(common::Error::Wrap("run: ", common::Error("x")).IsSilent());
}

}  // namespace

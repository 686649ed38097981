// The URL module: paths joined under a server, the file name a download URL
// stands for, and passwords masked for messages.

#include "url/url.hpp"

#include <gtest/gtest.h>

#include "common/try.hpp"

namespace {

common::Result<std::string> Join(std::string_view base, const std::vector<std::string>& elems) {
    TRY_ASSIGN(const auto u, url::JoinPath(base, elems));
    return u.String();
}

common::Result<std::string> FileNameOf(std::string_view text) {
    TRY_ASSIGN(const auto u, url::Parse(text));
    return url::FileName(u);
}

TEST(URLJoin, UnderTheServersOwnPath) {
    struct Case {
        const char* base;
        std::vector<std::string> elems;
        const char* want;
    };
    const std::vector<std::string> file{"/download/", "prod", "repo", "Packages/a/x.rpm"};
    const Case cases[] = {
        {"https://h.example", file, "https://h.example/download/prod/repo/Packages/a/x.rpm"},
        {"https://h.example/", file, "https://h.example/download/prod/repo/Packages/a/x.rpm"},
        {"https://h.example/base", file, "https://h.example/base/download/prod/repo/Packages/a/x.rpm"},
        {"https://h.example/base/", file, "https://h.example/base/download/prod/repo/Packages/a/x.rpm"},
        {"http://u:p@127.0.0.1:8080/a%20b?q=1#f", file,
         "http://u:p@127.0.0.1:8080/a%20b/download/prod/repo/Packages/a/x.rpm?q=1#f"},
        // escapes stay as they are; what cannot stand in a path is encoded
        {"https://h", {"/download/", "p", "r", "libstdc%2B%2B-1.rpm"}, "https://h/download/p/r/libstdc%2B%2B-1.rpm"},
        {"https://h", {"/download/", "p", "r", "a+b.rpm"}, "https://h/download/p/r/a+b.rpm"},
        {"https://h", {"/download/", "p", "r", "a b%2B.rpm"}, "https://h/download/p/r/a%20b%2B.rpm"},
        {"https://h", {"/download/", "p", "r", "what?#.rpm"}, "https://h/download/p/r/what%3F%23.rpm"},
        {"https://h", {"/download/", "p", "r", "caf\xc3\xa9(1).rpm"}, "https://h/download/p/r/caf%C3%A9(1).rpm"},
        // empty elements skipped, dot segments resolved, a trailing slash kept
        {"https://h", {"/download/", "", "", ""}, "https://h/download"},
        {"https://h", {"/download/", "p", "r", "a/./b/../c.rpm"}, "https://h/download/p/r/a/c.rpm"},
        {"https://h", {"/download/", "p", "r", "dir/"}, "https://h/download/p/r/dir/"},
        {"https://h", {"/download/", "p//", "r", "//x"}, "https://h/download/p/r/x"},
        {"https://h/base",
         {"/api/v1/upload/", "prod", "repo", "Packages/x/tool.rpm"},
         "https://h/base/api/v1/upload/prod/repo/Packages/x/tool.rpm"},
        {"", {"/api/v1/upload/", "prod", "repo", "f"}, "/api/v1/upload/prod/repo/f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.elems.back());
        auto got = Join(c.base, c.elems);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(URLJoin, RefusesBrokenEscapes) {
    EXPECT_FALSE(Join("https://h", {"/download/", "p", "r", "a%zz.rpm"}));
    EXPECT_FALSE(Join("https://h", {"/download/", "p", "r", "a%2"}));
    EXPECT_FALSE(Join("https://h/\x01", {"/download/"}));
}

TEST(URLFileName, IsTheDecodedLastElement) {
    struct Case {
        const char* url;
        const char* want;
    };
    const Case cases[] = {
        {"https://h/download/p/r/Packages/l/libstdc%2B%2B-1.rpm", "libstdc++-1.rpm"},
        {"https://h/download/p/r/a+b.rpm", "a+b.rpm"},
        {"https://h/download/p/r/a%20b.rpm", "a b.rpm"},
        {"https://u:p@h/x/tool.rpm?sig=1#frag", "tool.rpm"},
        {"https://h/download/dir/", "dir"},
        {"https://h/download/a%2Fb", "b"},
        {"https://h", "."},
        {"https://h/", "/"},
        {"https://h///", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto got = FileNameOf(c.url);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(URLFileName, RefusesWhatCannotNameAFile) {
    for (const char* bad : {"https://h/a%00b", "https://h/a%zz", "https://h/evil%0A%1B%5B31mred%07.bin",
                            "https://h/a%0Db", "https://h/tab%09", "https://h/del%7F", "https://h/soh%01"}) {
        auto got = FileNameOf(bad);
        EXPECT_FALSE(got) << bad;
    }
    EXPECT_EQ(FileNameOf("https://h/evil%0A%1B.bin").error().Message(), R"(invalid file name "evil\n\x1b.bin")");
}

TEST(URLRedact, MasksOnlyThePassword) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto c : {Case{"https://user:secret@host:8443/p?q#f", "https://user:xxxxx@host:8443/p?q#f"},
                   Case{"https://user@host/p", "https://user@host/p"}, Case{"https://host/p@x", "https://host/p@x"},
                   Case{"https://u:p@ss@host/", "https://u:xxxxx@host/"}, Case{"not a url", "not a url"}}) {
        EXPECT_EQ(url::Redact(c.in), c.out) << c.in;
    }
}

TEST(URLPasswordIn, IsAPartOfTheText) {
    struct Case {
        const char* in;
        std::optional<std::string_view> want;
    };
    for (auto c :
         {Case{"https://user:secret@host/p", "secret"}, Case{"https://u:@host/", ""}, Case{"//u:p%40w@host", "p%40w"},
          Case{"https://u:p@ss@host/", "p@ss"}, Case{"https://user@host/p", std::nullopt},
          Case{"https://host/a:b@c", std::nullopt}, Case{"u:p@host", std::nullopt}}) {
        const std::string_view in = c.in;
        auto got = url::PasswordIn(in);
        EXPECT_EQ(got, c.want) << c.in;
        if (got) {
            EXPECT_TRUE(got->data() >= in.data() && got->data() + got->size() <= in.data() + in.size()) << c.in;
        }
    }
}

}  // namespace

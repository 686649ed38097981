#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clientconfig/yamlbounds.hpp"

namespace {

using clientconfig::CheckYamlBounds;
using clientconfig::YamlBounds;

// Each case sits exactly at a bound and one past it, so a count that is off
// by one value, one byte or one level shows.
TEST(ClientConfigYamlBounds, AliasesCountAsWhatTheyRepeat) {
    struct Case {
        const char* name;
        std::string text;
        YamlBounds within;
        YamlBounds past;
        std::string error;
    };
    const std::string kib(1024, 'x');
    const std::vector<Case> cases = {
        // map, a, [1, 2] (3), b, *x (3 again)
        {"values", "a: &x [1, 2]\nb: *x\n", {9, 1 << 20, 8}, {8, 1 << 20, 8}, "line 2, column 4: more than 8 values"},
        // an alias of a list of aliases repeats all of them: 5, then b and [*x, *x] (7), c and *y (7 again)
        {"nested aliases",
         "a: &x [1, 2]\nb: &y [*x, *x]\nc: *y\n",
         {21, 1 << 20, 8},
         {20, 1 << 20, 8},
         "more than 20 values"},
        // a, 1 KiB, b, the 1 KiB again: 2 KiB and two bytes
        {"text", "a: &x " + kib + "\nb: *x\n", {100, 3 << 10, 8}, {100, 2 << 10, 8}, "more than 2 KiB of text"},
        // three values, but five characters that start tokens the scanner may hold
        {"structure", "\"a\": \"b\"\n", {5, 1 << 20, 8}, {4, 1 << 20, 8}, "more than 4 of the characters"},
        {"depth", "[[[]]]\n", {100, 1 << 20, 3}, {100, 1 << 20, 2}, "line 1, column 3: nested deeper than 2 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ok = CheckYamlBounds(c.text, c.within);
        EXPECT_TRUE(ok) << ok.error().Message();
        auto refused = CheckYamlBounds(c.text, c.past);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().Message().starts_with("yaml: ")) << refused.error().Message();
        EXPECT_NE(refused.error().Message().find(c.error), std::string::npos) << refused.error().Message();
    }
}

TEST(ClientConfigYamlBounds, OnlyTheFirstDocumentCountsAndBadYamlKeepsItsError) {
    EXPECT_TRUE(CheckYamlBounds("a: 1\n---\n- 1\n- 2\n- 3\n- 4\n", {3, 1 << 20, 8}));
    auto bad = CheckYamlBounds("a: [1, 2\n", {100, 1 << 20, 8});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().Message().starts_with("yaml-cpp: error at line ")) << bad.error().Message();
}

}  // namespace

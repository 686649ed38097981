/*
 * Checks path helpers by their text results alone, with no files set up, so ".." is resolved by
 * dropping the name before it.
 */
#include <gtest/gtest.h>

#include "common/path.hpp"

namespace {

using Case = std::pair<std::string, std::string>;

// A ".." that has no name left to cancel is kept in a relative path and dropped at the root:
// "abc/../../.." gives "../..", while "/abc/../../.." gives "/".
TEST(CommonPath, CleanPath) {
    const Case cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"abc/", "abc"},
        {"a//b", "a/b"},
        {"./b", "b"},
        {"a/./b", "a/b"},
        {"..", ".."},
        {"../../abc", "../../abc"},
        {"abc/../../..", "../.."},
        {"/abc/../../..", "/"},
        {"/../abc", "/abc"},
        {"abc/def/../ghi/../jkl", "abc/jkl"},
        {"abc//./../def", "def"},
        {"abc/../../././../def", "../../def"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(common::CleanPath(in), want) << in;
}

// Empty elements are skipped and add no slash, so "" and "b" give "b", not "/b". The joined text
// is then cleaned.
TEST(CommonPath, JoinPath) {
    EXPECT_EQ(common::JoinPath(std::vector<std::string>{}), "");
    EXPECT_EQ(common::JoinPath({"", ""}), "");
    EXPECT_EQ(common::JoinPath({"a", ""}), "a");
    EXPECT_EQ(common::JoinPath({"", "b"}), "b");
    EXPECT_EQ(common::JoinPath({"a/", "b"}), "a/b");
    EXPECT_EQ(common::JoinPath({"/", "a"}), "/a");
    EXPECT_EQ(common::JoinPath({"/api/v1/products/", "prod-a"}), "/api/v1/products/prod-a");
    // A joined element cannot climb above a rooted base.
    EXPECT_EQ(common::JoinPath({"/api", "../../etc"}), "/etc");
    EXPECT_EQ(common::JoinPath({"a", "../b"}), "b");
}

// Trailing slashes do not count, so "/a/b//" gives "b"; an empty path gives ".".
TEST(CommonPath, BaseName) {
    const Case cases[] = {
        {"", "."},      {".", "."},         {"/.", "."},      {"/", "/"},       {"////", "/"},   {"x/", "x"},
        {"abc", "abc"}, {"abc/def", "def"}, {"a/b/.x", ".x"}, {"a/b/c.", "c."}, {"/a/b//", "b"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(common::BaseName(in), want) << in;
}

}  // namespace

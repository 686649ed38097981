#include <gtest/gtest.h>

#include "repofile/repofile.hpp"

namespace {

using repofile::ProductID;

TEST(RepoFile, NamesAndValidation) {
    auto id = [](const std::string& text) { return ProductID::Check(text).value(); };
    EXPECT_EQ(repofile::FilePath("/etc/yum.repos.d", id("prod-a")), "/etc/yum.repos.d/quarn-prod-a.repo");
    EXPECT_EQ(repofile::FilePath("/etc/yum.repos.d/", id("")), "/etc/yum.repos.d/quarn.repo");
    // disable and list never reach the older file, and take the directory as it is.
    EXPECT_EQ(repofile::RecordedFilePath("/etc/yum.repos.d", id("prod-a")), "/etc/yum.repos.d/quarn-prod-a.repo");
    EXPECT_EQ(repofile::RecordedFilePath("/etc/yum.repos.d", id("")), "/etc/yum.repos.d/quarn-.repo");
    for (const std::string& bad : std::vector<std::string>{"a/b", ".", "..", "../x", "/abs", std::string("a\0b", 3)}) {
        auto checked = ProductID::Check(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_TRUE(checked.error().Message().starts_with("invalid product ID ")) << checked.error().Message();
    }
    EXPECT_EQ(ProductID::Check("a/b").error().Message(), "invalid product ID \"a/b\": must not contain \"/\"");
    for (std::string good : {"", "prod-a", "...", ".hidden", "a..b"}) {
        auto checked = ProductID::Check(good);
        ASSERT_TRUE(checked) << good;
        EXPECT_EQ(checked->Text(), good);
    }
}

}  // namespace

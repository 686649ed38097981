#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "repofile/repofile.hpp"
#include "testutil/tempdir.hpp"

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

TEST(RepoFile, OwnFileNames) {
    for (const char* ours : {"quarn.repo", "quarn-prod-a.repo", "quarn-x.repo", "quarn-a.repo.repo"})
        EXPECT_TRUE(repofile::IsFileName(ours)) << ours;
    for (const char* other : {"quarn-.repo", "quarn.repo.bak", "epel.repo", "xquarn-a.repo", "quarn-a.repos",
                              ".quarn-a.repo.tmp-AbC123", "quarn", ""})
        EXPECT_FALSE(repofile::IsFileName(other)) << other;
}

// Every file a stat of its recorded path would find, and nothing else: the
// folder is read once in place of one stat per product.
TEST(RepoFile, RecordedProductsAreTheFilesThatResolve) {
    testutil::TempDir dir;
    for (const char* name : {"quarn-plain.repo", "quarn-.repo", "quarn-..repo", "quarn.repo", "other-x.repo",
                             "quarn-x.repo.bak", ".quarn-tmp.repo"})
        std::ofstream(dir / name) << "[x]\n";
    std::filesystem::create_directory(dir / "quarn-dir.repo");
    // A link to nothing: its failed stat must not end the reading.
    ASSERT_EQ(::symlink("/nonexistent", (dir / "quarn-dangling.repo").c_str()), 0);
    ASSERT_EQ(::symlink("quarn-plain.repo", (dir / "quarn-linked.repo").c_str()), 0);
    EXPECT_EQ(repofile::RecordedProducts(dir.path()), (repofile::RecordedSet{"", "dir", "linked", "plain"}));
    EXPECT_TRUE(repofile::RecordedProducts(dir / "missing").empty());
}

}  // namespace

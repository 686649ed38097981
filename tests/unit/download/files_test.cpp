/*
 * Tests the folder a download works in and the check that its target name is still free, both on
 * the real file system. Each test gets a fresh directory in dir_, and TearDown() removes it with
 * whatever the test left there. The folder lives as long as its TempFolder guard, so its test
 * looks at the path again after the guard's scope has ended.
 */
#include "download/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/fs.hpp"

namespace {

namespace fs = std::filesystem;

class DownloadFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be a writable array, as mkdtemp puts the final name in place of the X characters.
        char tmpl[] = "/tmp/dl-files-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string Read(const std::string& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Write(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
    std::string dir_;
};

TEST_F(DownloadFiles, TempFolderIsPrivateAndGoneWithItsContent) {
    std::string path;
    {
        auto t = download::TempFolder::Create(dir_);
        ASSERT_TRUE(t) << t.error().Message();
        path = t->Path();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_));
        EXPECT_TRUE(fs::path(path).filename().string().starts_with("temp-"));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        fs::create_directory(path + "/sub");
        Write(path + "/sub/part", "x");
        auto moved = std::move(*t);  // the moved-from guard must not remove anything
        // Both guards live until the end of the block, so this shows that the move itself removes
        // nothing.
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(DownloadFiles, TempFolderFailsInAMissingParent) {
    auto t = download::TempFolder::Create(dir_ + "/missing");
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().Message().starts_with("failed to create temp folder: ")) << t.error().Message();
}

TEST_F(DownloadFiles, ExistenceCountsDanglingLinks) {
    // True when the name is refused. The message is compared as well, so a refusal for another
    // reason does not pass as "exists".
    auto exists = [](const std::string& path) {
        auto st = download::CheckNameIsFree(path);
        if (!st) {
            EXPECT_EQ(st.error().Message(), "file already exists: " + path);
        }
        return !st;
    };
    EXPECT_FALSE(exists(dir_ + "/nothing"));
    Write(dir_ + "/file", "");
    EXPECT_TRUE(exists(dir_ + "/file"));
    EXPECT_TRUE(exists(dir_));
    // A check that follows links would find no target and call this name free.
    fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
    EXPECT_TRUE(exists(dir_ + "/dangling"));
}

TEST_F(DownloadFiles, ANameTooLongSaysSo) {
    // NAME_MAX limits one path component, not the whole path: one character more is refused, while
    // exactly NAME_MAX is accepted below.
    const std::string path = dir_ + "/" + std::string(NAME_MAX + 1, 'n');
    auto st = download::CheckNameIsFree(path);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "file name too long: " + path);
    EXPECT_TRUE(download::CheckNameIsFree(dir_ + "/" + std::string(NAME_MAX, 'n')));
}

}  // namespace

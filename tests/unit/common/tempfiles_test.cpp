/*
 * Checks how the temporary files behind atomic writes are named and how the ones left behind are
 * cleared. Plain strings go through TempTarget() and TempTemplate() first. Then a name that
 * AtomicFile really made goes through TempTarget(), which holds the writer and the parser to one
 * format. Last, RemoveStaleTempFiles() runs over a real directory and what remains is listed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <set>

#include "common/fs.hpp"
#include "common/tempfiles.hpp"
#include "testutil/tempdir.hpp"

namespace {

using testutil::TempDir;
using testutil::WriteFile;

// Gives a set because directory_iterator promises no order; "." and ".." are not among its
// entries.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(CommonTempFiles, TargetOfTheAtomicFileNaming) {
    struct Case {
        const char* entry;
        const char* target;
    };
    // A match loses the leading dot and the ending ".tmp-" plus six letters or digits. XXXXXX
    // passes too, being six letters.
    const Case cases[] = {
        {".client.yaml.tmp-a1B2c3", "client.yaml"},
        {".quarn-p.repo.tmp-XXXXXX", "quarn-p.repo"},
        {"..tmp-abcdef", ""},              // no name
        {".client.yaml.tmp-abc", ""},      // too short a random part
        {".client.yaml.tmp-abc-ef", ""},   // not letters and digits
        {"client.yaml.tmp-abcdef", ""},    // not hidden
        {".client.yaml.tmp-abcdefg", ""},  // one more character
        {".client.yaml.bak-abcdef", ""},
        {"client.yaml", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::TempTarget(c.entry), c.target) << c.entry;
    EXPECT_EQ(common::TempTemplate("/root/.quarn", "client.yaml"), "/root/.quarn/.client.yaml.tmp-XXXXXX");
}

TEST(CommonTempFiles, AtomicFileTempIsRecognised) {
    TempDir dir;
    auto f = common::AtomicFile::Create(dir / "client.yaml", 0600);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_EQ(common::TempTarget(std::filesystem::path(f->TempPath()).filename().string()), "client.yaml");
}

TEST(CommonTempFiles, RemovesOnlyStaleTempsOfOwnedNames) {
    TempDir dir;
    WriteFile(dir / "client.yaml", "userName: a\n");
    WriteFile(dir / ".client.yaml.tmp-Ab12Cd", "half a rec");
    WriteFile(dir / ".client.yaml.tmp-zz99ZZ", "");
    WriteFile(dir / ".other.conf.tmp-abcdef", "not ours");
    WriteFile(dir / ".client.yaml.tmp-short", "other naming");
    ASSERT_EQ(::mkdir((dir / ".client.yaml.tmp-dir123").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("client.yaml", (dir / ".client.yaml.tmp-link12").c_str()), 0);

    // Only the two regular files go, the empty one included. "short" has five characters; dir123
    // and link12 fit the pattern but are a directory and a symlink.
    auto removed = common::RemoveStaleTempFiles(dir.path(), [](std::string_view n) { return n == "client.yaml"; });
    ASSERT_TRUE(removed) << removed.error().Message();
    EXPECT_EQ(*removed, 2);
    EXPECT_EQ(Entries(dir.path()),
              (std::set<std::string>{"client.yaml", ".other.conf.tmp-abcdef", ".client.yaml.tmp-short",
                                     ".client.yaml.tmp-dir123", ".client.yaml.tmp-link12"}));

    // The filter accepts every name, so the error can only come from opening the directory.
    auto missing = common::RemoveStaleTempFiles(dir / "nope", [](std::string_view) { return true; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "open " + (dir / "nope") + ": no such file or directory");
}

}  // namespace

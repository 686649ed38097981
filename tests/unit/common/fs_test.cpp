/*
 * Runs the file helpers against real files, mostly in a scratch directory made anew for each test:
 * replacing a file atomically, creating and removing trees, checking who may write to a directory,
 * reading, writing at offsets and renaming. Many error messages are compared word for word, so
 * rewording one in a helper means changing it here too. Tests that need a foreign owner ask for
 * the effective uid first, because only root can give files away.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include "common/fs.hpp"
#include "testutil/tempdir.hpp"

namespace {

using testutil::ModeOf;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Counts direct entries only, so a directory with content of its own still counts as one.
size_t EntryCount(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// Keeps the umask predictable for mode checks and restores it afterwards.
struct Umask {
    mode_t old;
    // umask() hands back the previous mask as it sets the new one. The mask belongs to the whole
    // process and would otherwise leak into later tests.
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

TEST(CommonAtomicFile, NewFileGetsModeAndContent) {
    TempDir dir;
    Umask um(022);
    // 0640 has none of the bits that 022 masks, so the expected mode is the same whether or not
    // the mask is applied.
    auto f = common::AtomicFile::Create(dir / "new", 0640);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->Write("hello\n"));
    ASSERT_TRUE(f->Commit());
    EXPECT_EQ(ReadFile(dir / "new"), "hello\n");
    EXPECT_EQ(ModeOf(dir / "new"), 0640u);
    EXPECT_EQ(EntryCount(dir.path()), 1u);  // no temporary file left
}

TEST(CommonAtomicFile, ExistingFileKeepsModeAndOwner) {
    TempDir dir;
    const std::string path = dir / "cfg";
    WriteFile(path, "old content that is longer\n");
    // An unusual mode that differs from the 0600 passed to Create, so finding it afterwards shows
    // that it came from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        // Uid and gid differ so that swapping them would show.
        ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    }

    auto f = common::AtomicFile::Create(path, 0600);
    ASSERT_TRUE(f) << f.error().Message();
    // Shorter than the old text, so any bytes left over from it would show.
    ASSERT_TRUE(f->Write("new"));
    ASSERT_TRUE(f->Commit());
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ModeOf(path), 0604u);
    if (root) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

// For credentials the result is the old file's mode, or the requested one if there is no file,
// with the 077 bits cleared: 0744 becomes 0700, and a new file asked for with 0644 gets 0600. The
// requested mode adds nothing to an existing file: 0444 stays without owner write and ends as
// 0400, although 0600 was asked for.
TEST(CommonAtomicFile, CredentialsLoseGroupAndOtherBits) {
    struct Case {
        const char* name;
        mode_t existing;  // 0: no file yet
        mode_t newMode;
        common::FileContent content;
        mode_t want;
    };
    const Case cases[] = {
        {"readable by all", 0644, 0600, common::FileContent::Credentials, 0600},
        {"group writable", 0664, 0600, common::FileContent::Credentials, 0600},
        {"owner bits kept", 0744, 0600, common::FileContent::Credentials, 0700},
        {"owner read-only", 0444, 0600, common::FileContent::Credentials, 0400},
        {"new file", 0, 0644, common::FileContent::Credentials, 0600},
        {"plain keeps its mode", 0644, 0600, common::FileContent::Plain, 0644},
    };
    // A mask of 0 removes nothing, so any bit that goes missing was removed by the code under
    // test.
    Umask um(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "quarn-p.repo";
        if (c.existing != 0) WriteFile(path, "old\n", c.existing);
        auto f = common::AtomicFile::Create(path, c.newMode, c.content);
        ASSERT_TRUE(f) << f.error().Message();
        // Not even the unfinished file is readable by others.
        EXPECT_EQ(ModeOf(f->TempPath()) & 077, c.want & 077);
        ASSERT_TRUE(f->Write("password=secret\n"));
        ASSERT_TRUE(f->Commit());
        EXPECT_EQ(ModeOf(path), c.want);
    }
}

TEST(CommonAtomicFile, WithoutCommitOldFileStays) {
    TempDir dir;
    const std::string path = dir / "cfg";
    WriteFile(path, "old");
    std::string temp;
    {
        auto f = common::AtomicFile::Create(path, 0600);
        ASSERT_TRUE(f);
        // Kept outside the block because the file object is gone by the time the path is checked.
        temp = f->TempPath();
        ASSERT_TRUE(f->Write("half-written"));
        EXPECT_TRUE(std::filesystem::exists(temp));
    }
    // Leaving the block destroyed the uncommitted file object, and that alone has to remove the
    // temporary file.
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(CommonAtomicFile, FailedRenameRemovesTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "target";
    // A non-empty directory cannot be replaced by a file.
    std::filesystem::create_directories(path + "/inside");
    std::string temp;
    {
        auto f = common::AtomicFile::Create(path, 0600);
        ASSERT_TRUE(f);
        temp = f->TempPath();
        ASSERT_TRUE(f->Write("x"));
        // Creating and writing still succeed, as the temporary file has its own name; the
        // directory in the way shows only at the rename.
        auto st = f->Commit();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "rename " + path + ": is a directory");
    }
    // Checked after the block, so the test leaves open whether Commit or the destructor does the
    // removal.
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(CommonAtomicFile, CreateFailsInMissingDirectory) {
    TempDir dir;
    const std::string path = dir / "missing/cfg";
    auto f = common::AtomicFile::Create(path, 0600);
    ASSERT_FALSE(f);
    // The message names the path the caller asked for, not the name of a temporary file.
    EXPECT_EQ(f.error().Message(), "open " + path + ": no such file or directory");
}

TEST(CommonMkdirAll, CreatesParentsWithMode) {
    TempDir dir;
    Umask um(022);
    // The trailing slash must not matter, and the mode applies to the parents as well as to the
    // last directory.
    ASSERT_TRUE(common::MkdirAll(dir / "a/b/c/", 0750));
    for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(dir / p), 0750u) << p;
    // Existing directories are fine.
    EXPECT_TRUE(common::MkdirAll(dir / "a/b", 0700));
    // Still 0750: the 0700 of the second call is not applied to a directory that was already
    // there.
    EXPECT_EQ(ModeOf(dir / "a/b"), 0750u);
}

TEST(CommonMkdirAll, RefusesWhatIsNoDirectory) {
    TempDir dir;
    WriteFile(dir / "file", "");
    auto st = common::MkdirAll(dir / "file", 0750);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "mkdir " + (dir / "file") + ": not a directory");

    // The error names the component that is in the way, "file", and not the full path that was
    // asked for.
    st = common::MkdirAll(dir / "file/sub", 0750);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "mkdir " + (dir / "file") + ": not a directory");

    // A dangling symlink is neither missing nor a directory.
    ASSERT_EQ(::symlink((dir / "nowhere/deeper").c_str(), (dir / "link").c_str()), 0);
    // Following the link finds nothing, yet its name is taken, so creating a directory there fails
    // with "file exists".
    st = common::MkdirAll(dir / "link", 0750);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "mkdir " + (dir / "link") + ": file exists");
}

// DIR/p/c with the given modes; the scratch directory itself is the
// developer's (root's under CI) and writable by no one else.
std::string OwnedTree(const TempDir& dir, mode_t parent, mode_t child) {
    std::filesystem::create_directories(dir / "p/c");
    // chmod sets the exact bits whatever the umask is. These are EXPECT checks because ASSERT
    // returns without a value, which a function returning a string cannot do.
    EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(::chmod((dir / "p").c_str(), parent), 0);
    EXPECT_EQ(::chmod((dir / "p/c").c_str(), child), 0);
    return dir / "p/c";
}

// The sticky bit counts for a parent but not for the directory itself. In a 01777 parent others
// cannot rename or delete an entry they do not own, so a 0755 child is accepted; a 01777 child is
// refused, since others could still create files in it.
TEST(CommonCheckOwnedDir, ModesOfTheDirectoryAndItsParents) {
    struct Case {
        const char* name;
        mode_t parent, child;
        const char* faultAt;  // below the scratch directory; nullptr: accepted
        const char* mode;
    };
    const Case cases[] = {
        {"writable by the owner only", 0755, 0700, nullptr, nullptr},
        {"sticky parent writable by all", 01777, 0755, nullptr, nullptr},
        {"group-writable", 0755, 0775, "p/c", "0775"},
        {"writable by all, sticky or not", 0755, 01777, "p/c", "1777"},
        {"parent writable by all", 0777, 0755, "p", "0777"},
        {"parent group-writable", 0775, 0755, "p", "0775"},
    };
    const uid_t me = ::geteuid();
    // For uid 0 both accepted owners are the same account, so the message names only root.
    const std::string owners = me == 0 ? "root" : "root or uid " + std::to_string(me);
    for (const auto& c : cases) {
        TempDir dir;
        auto st = common::CheckOwnedDir(OwnedTree(dir, c.parent, c.child), me);
        if (c.faultAt == nullptr) {
            EXPECT_TRUE(st) << c.name << ": " << st.error().Message();
            continue;
        }
        ASSERT_FALSE(st) << c.name;
        EXPECT_EQ(st.error().Message(), "bad ownership or modes for directory " + (dir / c.faultAt) + " (mode " +
                                            c.mode + ", owner uid " + std::to_string(me) +
                                            "): it and every directory above it must be owned by " + owners +
                                            " and writable by no one else")
            << c.name;
    }
}

TEST(CommonCheckOwnedDir, OwnerKindAndExistence) {
    TempDir dir;
    const std::string c = OwnedTree(dir, 0755, 0755);
    // A directory of another account: root's check refuses what a user owns,
    // a user's check what a third account owns.
    const uid_t me = ::geteuid();
    // Without root nothing is given away; this uid only has to differ from our own.
    uid_t stranger = me + 1;
    if (me == 0) {
        stranger = 4321;
        ASSERT_EQ(::chown(c.c_str(), stranger, stranger), 0);
    }
    // Run as root, the check for uid 0 meets a directory owned by 4321. Run as a user, the check
    // for the stranger meets directories owned by us.
    auto st = common::CheckOwnedDir(c, me == 0 ? 0 : stranger);
    if (me == 0) {
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().Message().find("(mode 0755, owner uid 4321): "), std::string::npos)
            << st.error().Message();
        // The same directory passes for its own owner even though the directories above it belong
        // to root.
        EXPECT_TRUE(common::CheckOwnedDir(c, stranger));
    } else {
        ASSERT_FALSE(st);  // the scratch directory above is ours, not the stranger's
        EXPECT_NE(st.error().Message().find("owner uid " + std::to_string(me) + "): "), std::string::npos)
            << st.error().Message();
    }

    WriteFile(dir / "file", "");
    // Owner and mode would do for a directory, so the refusal is due to the kind of file.
    st = common::CheckOwnedDir(dir / "file", me);
    ASSERT_FALSE(st);
    EXPECT_TRUE(
        st.error().Message().starts_with("bad ownership or modes for directory " + (dir / "file") + " (mode 0644"))
        << st.error().Message();

    st = common::CheckOwnedDir(dir / "missing", me);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "stat " + (dir / "missing") + ": no such file or directory");
    // The errno stays available, so a caller can tell a missing directory from a refused one
    // without parsing the text.
    EXPECT_EQ(st.error().Errno(), ENOENT);
}

TEST(CommonRead, AllUntilEndOfInputThenSomeSaysEnd) {
    TempDir dir;
    const std::string big(40000, 'x');  // more than one read
    WriteFile(dir / "f", big + "end");
    common::UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // Text already in the string must survive, as ReadAll appends to it.
    std::string out = "kept:";
    ASSERT_TRUE(common::ReadAll(fd.get(), out));
    EXPECT_EQ(out, "kept:" + big + "end");
    char c;
    auto n = common::ReadSome(fd.get(), &c, 1);
    ASSERT_TRUE(n);
    // Zero bytes is a success that means end of input, not an error.
    EXPECT_EQ(*n, 0u);
}

TEST(CommonRead, FailureNamesTheFileAndKeepsTheErrno) {
    TempDir dir;
    // A directory can be opened for reading but not read, which gives a read error on a valid
    // descriptor.
    common::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    std::string out;
    auto st = common::ReadAll(fd.get(), out, dir.path());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "read " + dir.path() + ": is a directory");
    EXPECT_EQ(st.error().Errno(), EISDIR);
    char c;
    auto n = common::ReadSome(fd.get(), &c, 1);
    ASSERT_FALSE(n);
    // No path was passed this time, so the message has none.
    EXPECT_EQ(n.error().Message(), "read: is a directory");
}

TEST(RenameNoReplace, NeverReplaces) {
    TempDir d;
    WriteFile(d / "new", "new");
    WriteFile(d / "taken", "old");
    auto st = common::RenameNoReplace(d / "new", d / "taken");
    ASSERT_FALSE(st);
    // EEXIST lets a caller tell a taken name from other failures; both files must keep their
    // content.
    EXPECT_EQ(st.error().Errno(), EEXIST);
    EXPECT_EQ(ReadFile(d / "taken"), "old");
    EXPECT_EQ(ReadFile(d / "new"), "new");

    ASSERT_TRUE(common::RenameNoReplace(d / "new", d / "free"));
    EXPECT_EQ(ReadFile(d / "free"), "new");
    EXPECT_FALSE(std::filesystem::exists(d / "new"));
}

TEST(PwriteAll, FillsOffsetsInAnyOrder) {
    TempDir d;
    common::UniqueFd fd(::open((d / "f").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_TRUE(fd);
    // Writing at offset 6 first leaves a gap of six bytes, exactly the length of "hello " written
    // next.
    ASSERT_TRUE(common::PwriteAll(fd.get(), "world", 6));
    ASSERT_TRUE(common::PwriteAll(fd.get(), "hello ", 0));
    EXPECT_EQ(ReadFile(d / "f"), "hello world");
    EXPECT_FALSE(common::PwriteAll(-1, "x", 0));
}

TEST(RemoveTree, RemovesEverythingBelowAndAMissingPathIsNoError) {
    TempDir d;
    std::filesystem::create_directories(d / "top/sub");
    WriteFile(d / "top/sub/f", "x");
    ASSERT_TRUE(common::RemoveTree(d / "top"));
    EXPECT_FALSE(std::filesystem::exists(d / "top"));
    // The second call finds nothing to remove and still succeeds, so cleanup can be repeated.
    EXPECT_TRUE(common::RemoveTree(d / "top"));
}

}  // namespace

// The store: the configuration file replaced whole, with its directory and
// modes, and the old file kept on every failure.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>

#include "clientconfig/clientconfig.hpp"
#include "clientconfig/two_products.hpp"
#include "testutil/tempdir.hpp"

namespace {

using clientconfig::ClientConfig;
using clientconfigtest::kTwoProductsYaml;
using clientconfigtest::TwoProducts;
using testutil::ModeOf;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Sets the process umask for one scope and puts the former one back. umask(2) returns the mask it
// replaces, so the one call both sets and saves. The tests that expect exact modes need it: under
// a mask of 077, a directory made with 0750 would come out as 0700.
struct Umask {
    mode_t old;
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

// Counts the direct entries, dot files included, so a hidden temporary file left beside the record
// raises the number.
size_t EntryCount(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(ClientConfigPersist, NewDirectoryAndFile) {
    TempDir root;
    Umask um(022);
    // Neither "home" nor ".quarn" exists yet, so both levels have to be made, and both modes are
    // checked below.
    const std::string dir = root / "home/.quarn";
    const std::string path = dir + "/client.yaml";
    ASSERT_TRUE(clientconfig::Store(dir, path).Persist(TwoProducts()));
    EXPECT_EQ(ReadFile(path), kTwoProductsYaml);
    // Umask 022 alone would turn a default 0666 into 0644, so the owner-only mode has to come from
    // the store.
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(dir), 0750u);
    EXPECT_EQ(ModeOf(root / "home"), 0750u);
    EXPECT_EQ(EntryCount(dir), 1u);
}

// The record holds tokens: an existing file keeps its owner's bits and
// loses those of group and others.
TEST(ClientConfigPersist, ExistingFileBecomesOwnerOnly) {
    TempDir dir;
    const std::string path = dir / "client.yaml";
    // 0711 differs from the 0750 given to new directories, so a mode wrongly applied to an
    // existing one would show.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    // The result is the old mode masked with 0700: 0660 gives 0600, and 0400 stays 0400. That last
    // case also shows that a read-only record can still be replaced. It stands at the end because
    // a further round would have WriteFile meet a read-only file.
    const struct { mode_t before, after; } cases[] = {{0644, 0600}, {0660, 0600}, {0700, 0700}, {0400, 0400}};
    for (const auto& c : cases) {
        WriteFile(path, "server: old\n");
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        ClientConfig cfg;
        cfg.Server = "https://new";
        ASSERT_TRUE(clientconfig::Store(dir.path(), path).Persist(cfg));
        EXPECT_EQ(ModeOf(path), c.after) << std::oct << c.before;
        EXPECT_EQ(ModeOf(dir.path()), 0711u);  // an existing directory is left alone
        auto back = clientconfig::LoadConfigFromFile(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Server, "https://new");
    }
}

// Makes every write beyond `limit` bytes fail, as a full disk would.
class FileSizeLimit {
public:
    // The limit covers the whole process, so an object of this class should live only around the
    // call under test.
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // A write past the limit raises SIGXFSZ, which by default kills the process. With the
        // signal ignored, the write fails with EFBIG instead, so this has to come before the limit
        // is lowered.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        // Only the soft limit changes; lowering the hard one could not be undone without
        // privileges.
        l.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    // Undoes the steps in reverse: the limit goes up first, so there is no moment when a long
    // write could meet the default signal action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(ClientConfigPersist, FailedWriteLeavesOldFileIntact) {
    TempDir dir;
    const std::string path = dir / "client.yaml";
    const std::string old = "userName: keep\nserver: https://old\n";
    WriteFile(path, old);
    common::Status st;
    {
        // The inner scope lifts the limit before the checks, since the test framework's own output
        // to a file would be cut off too.
        FileSizeLimit limit(16);
        st = clientconfig::Store(dir.path(), path).Persist(TwoProducts());
    }
    ASSERT_FALSE(st);
    // The message names the record's path, not that of the temporary file being written.
    EXPECT_EQ(st.error().Message(), "could not encode client config: write " + path + ": file too large");
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(EntryCount(dir.path()), 1u);  // the temporary file is gone
}

TEST(ClientConfigPersist, FailedReplaceLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "client.yaml";
    // A directory that is not empty stands where the record should go. The temporary file can be
    // written in full, and only the final rename fails.
    std::filesystem::create_directories(path + "/in-the-way");
    auto st = clientconfig::Store(dir.path(), path).Persist(TwoProducts());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "could not close yaml encoder: rename " + path + ": is a directory");
    // The one entry left is the directory "client.yaml" itself.
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(ClientConfigPersist, FileCannotBeCreated) {
    TempDir dir;
    // The store's directory exists, so that step passes; the open then fails because a plain file
    // stands where the path needs a directory.
    WriteFile(dir / "file", "");
    const std::string path = dir / "file/client.yaml";
    auto st = clientconfig::Store(dir.path(), path).Persist(ClientConfig{});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "could not open client config file: open " + path + ": not a directory");

    if (::geteuid() != 0) {  // root writes into read-only directories
        WriteFile(dir / "client.yaml", "server: old\n");
        ::chmod(dir.path().c_str(), 0500);
        // Mode 0500 lets the directory be read but no entry be created in it. The mode is put back
        // before the checks, because a failed ASSERT returns at once and TempDir could then not
        // remove the contents.
        st = clientconfig::Store(dir.path(), dir / "client.yaml").Persist(ClientConfig{});
        ::chmod(dir.path().c_str(), 0700);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(),
                  "could not open client config file: open " + (dir / "client.yaml") + ": permission denied");
        EXPECT_EQ(ReadFile(dir / "client.yaml"), "server: old\n");
    }
}

TEST(ClientConfigPersist, DirectoryCannotBeCreated) {
    TempDir dir;
    // A dangling symlink: the directory is missing, yet cannot be made.
    const std::string link = dir / "quarn";
    // Following the link finds nothing, yet mkdir does not follow it and sees the name as taken,
    // hence "file exists".
    ASSERT_EQ(::symlink((dir / "gone/deeper").c_str(), link.c_str()), 0);
    auto st = clientconfig::Store(link, link + "/client.yaml").Persist(ClientConfig{});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "could not create client config directory: mkdir " + link + ": file exists");
}

TEST(ClientConfigLock, MakesTheDirectoryAndTheLockFileBesideTheRecord) {
    TempDir root;
    Umask um(022);
    const std::string dir = root / "home/.quarn";
    auto lock = clientconfig::Store(dir, dir + "/client.yaml").Lock(nullptr);
    ASSERT_TRUE(lock) << lock.error().Message();
    // The same mode as Persist gives, so it does not matter which of the two makes the directory
    // first.
    EXPECT_EQ(ModeOf(dir), 0750u);
    EXPECT_EQ(ModeOf(dir + "/client.yaml.lock"), 0600u);
    EXPECT_EQ(ReadFile(dir + "/client.yaml.lock"), std::to_string(::getpid()) + "\n");
}

// A writer killed before its rename leaves its temporary file; the next
// holder of the lock removes those of the record, and nothing else.
TEST(ClientConfigLock, RemovesTheRecordsStaleTemporaryFiles) {
    TempDir dir;
    const std::string path = dir / "client.yaml";
    WriteFile(path, "server: kept\n");
    const char* stale[] = {".client.yaml.tmp-AbC123", ".client.yaml.tmp-000000"};
    // Each name misses the pattern in one way: five characters after the dash instead of six,
    // another record's name, a sixth character that is neither letter nor digit, and no leading
    // dot.
    const char* others[] = {".client.yaml.tmp-AbC12", ".other.yaml.tmp-AbC123", ".client.yaml.tmp-AbC12!",
                            "client.yaml.tmp-AbC123"};
    for (const char* n : stale) WriteFile(dir / n, "half a rec");
    for (const char* n : others) WriteFile(dir / n, "not ours");
    // The name itself fits the pattern, so only the check of the file type keeps it.
    std::filesystem::create_directory(dir / ".client.yaml.tmp-Dir123");  // not a file: left alone

    auto lock = clientconfig::Store(dir.path(), path).Lock(nullptr);
    ASSERT_TRUE(lock) << lock.error().Message();
    for (const char* n : stale) EXPECT_FALSE(std::filesystem::exists(dir / n)) << n;
    for (const char* n : others) EXPECT_TRUE(std::filesystem::exists(dir / n)) << n;
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".client.yaml.tmp-Dir123"));
    EXPECT_EQ(ReadFile(path), "server: kept\n");
}

TEST(ClientConfigLock, DirectoryCannotBeCreatedOrIsAFile) {
    TempDir dir;
    const std::string link = dir / "quarn";
    ASSERT_EQ(::symlink((dir / "gone/deeper").c_str(), link.c_str()), 0);
    auto lock = clientconfig::Store(link, link + "/client.yaml").Lock(nullptr);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().Message(), "could not create client config directory: mkdir " + link + ": file exists");

    WriteFile(dir / "file", "");
    // Here the path given as directory exists but is a file. The error comes from opening the lock
    // file, not from making the directory.
    auto inFile = clientconfig::Store(dir / "file", dir / "file/client.yaml").Lock(nullptr);
    ASSERT_FALSE(inFile);
    EXPECT_EQ(inFile.error().Message(),
              "could not lock client config: open " + (dir / "file/client.yaml.lock") + ": not a directory");
}

}  // namespace

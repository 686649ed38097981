// The store: the configuration file replaced whole, with its directory and
// modes, and the old file kept on every failure.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct Umask {
    mode_t old;
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

size_t EntryCount(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(ClientConfigPersist, NewDirectoryAndFile) {
    TempDir root;
    Umask um(022);
    const std::string dir = root / "home/.quarn";
    const std::string path = dir + "/client.yaml";
    ASSERT_TRUE(clientconfig::Store(dir, path).Persist(TwoProducts()));
    EXPECT_EQ(ReadFile(path), kTwoProductsYaml);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(dir), 0750u);
    EXPECT_EQ(ModeOf(root / "home"), 0750u);
    EXPECT_EQ(EntryCount(dir), 1u);
}

TEST(ClientConfigPersist, ExistingFileKeepsItsMode) {
    TempDir dir;
    const std::string path = dir / "client.yaml";
    WriteFile(path, "server: old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    ClientConfig cfg;
    cfg.Server = "https://new";
    ASSERT_TRUE(clientconfig::Store(dir.path(), path).Persist(cfg));
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(ModeOf(dir.path()), 0711u);  // an existing directory is left alone
    auto back = clientconfig::LoadConfigFromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Server, "https://new");
}

// Makes every write beyond `limit` bytes fail, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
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
        FileSizeLimit limit(16);
        st = clientconfig::Store(dir.path(), path).Persist(TwoProducts());
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "could not encode client config: write " + path + ": file too large");
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(EntryCount(dir.path()), 1u);  // the temporary file is gone
}

TEST(ClientConfigPersist, FailedReplaceLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "client.yaml";
    std::filesystem::create_directories(path + "/in-the-way");
    auto st = clientconfig::Store(dir.path(), path).Persist(TwoProducts());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "could not close yaml encoder: rename " + path + ": is a directory");
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(ClientConfigPersist, FileCannotBeCreated) {
    TempDir dir;
    WriteFile(dir / "file", "");
    const std::string path = dir / "file/client.yaml";
    auto st = clientconfig::Store(dir.path(), path).Persist(ClientConfig{});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "could not open client config file: open " + path + ": not a directory");

    if (::geteuid() != 0) {  // root writes into read-only directories
        WriteFile(dir / "client.yaml", "server: old\n");
        ::chmod(dir.path().c_str(), 0500);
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
    ASSERT_EQ(::symlink((dir / "gone/deeper").c_str(), link.c_str()), 0);
    auto st = clientconfig::Store(link, link + "/client.yaml").Persist(ClientConfig{});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "could not create client config directory: mkdir " + link + ": file exists");
}

}  // namespace

#include "disable/disable.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "clientconfig/clientconfig.hpp"
#include "testutil/tempdir.hpp"

namespace fs = std::filesystem;

namespace {

class DisableTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = tmp.path();
        fs::create_directories(root / "repos");
        fs::create_directories(root / "cfg");
        paths.repoDir = (root / "repos").string();
        paths.configDir = (root / "cfg").string();
        paths.configPath = (root / "cfg" / "client.yaml").string();
    }

    void record(const std::vector<std::string>& ids) {
        clientconfig::ClientConfig cfg;
        cfg.Server = "http://service";
        for (const auto& id : ids) cfg.EnabledProducts[id].Provider = "default";
        ASSERT_TRUE(cfg.PersistTo(paths.configDir, paths.configPath));
    }
    void writeRepo(const std::string& id) { std::ofstream(root / "repos" / ("quarn-" + id + ".repo")) << "[x]\n"; }
    std::string configText() {
        std::ifstream in(paths.configPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    testutil::TempDir tmp;
    fs::path root;
    disable::Paths paths;
};

TEST_F(DisableTest, RemovesFilesAndEntries) {
    record({"a", "b", "c"});
    writeRepo("a");
    writeRepo("b");
    ASSERT_TRUE(disable::disable({"a", "b"}, paths));
    EXPECT_FALSE(fs::exists(root / "repos" / "quarn-a.repo"));
    EXPECT_FALSE(fs::exists(root / "repos" / "quarn-b.repo"));
    auto cfg = clientconfig::LoadConfigFromFile(paths.configPath);
    ASSERT_TRUE(cfg);
    ASSERT_EQ(cfg->EnabledProducts.size(), 1u);
    EXPECT_EQ(cfg->EnabledProducts.begin()->first, "c");
}

TEST_F(DisableTest, UnknownProductLeavesConfigUntouched) {
    record({"a"});
    const std::string before = configText();
    auto mtime = fs::last_write_time(paths.configPath);
    ASSERT_TRUE(disable::disable({"never"}, paths));
    EXPECT_EQ(configText(), before);
    EXPECT_EQ(fs::last_write_time(paths.configPath), mtime);
}

TEST_F(DisableTest, EntryWithoutFileIsStillRemoved) {
    record({"a"});
    ASSERT_TRUE(disable::disable({"a"}, paths));
    auto cfg = clientconfig::LoadConfigFromFile(paths.configPath);
    ASSERT_TRUE(cfg);
    EXPECT_TRUE(cfg->EnabledProducts.empty());
    EXPECT_NE(configText().find("enabled: {}"), std::string::npos);
}

TEST_F(DisableTest, FailedRemovalKeepsEveryEntry) {
    record({"a", "b"});
    writeRepo("a");
    // A non-empty directory where b's file should be cannot be unlinked.
    fs::create_directories(root / "repos" / "quarn-b.repo" / "inside");
    const std::string before = configText();
    auto st = disable::disable({"a", "b"}, paths);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with("could not remove repo file: "));
    EXPECT_FALSE(fs::exists(root / "repos" / "quarn-a.repo"));
    EXPECT_EQ(configText(), before);
}

TEST_F(DisableTest, UnreadableConfigFailsBeforeAnyRemoval) {
    writeRepo("a");
    fs::create_directories(paths.configPath);  // a directory cannot be read as the file
    auto st = disable::disable({"a"}, paths);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with("failed to load config: "));
    EXPECT_TRUE(fs::exists(root / "repos" / "quarn-a.repo"));
}

}  // namespace

namespace {

TEST_F(DisableTest, IdCannotReachAnotherFile) {
    record({"a"});
    std::ofstream(root / "repos" / "x.repo") << "[other]\n";
    // Lexical cleaning would turn quarn-../x.repo into x.repo; the name is used as typed.
    ASSERT_TRUE(disable::disable({"../x"}, paths));
    EXPECT_TRUE(fs::exists(root / "repos" / "x.repo"));
}

}  // namespace

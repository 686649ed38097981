/*
 * Runs disable::disable() on a test host with its own repo directory and config file, then looks
 * at both. The fixture's record() stores the enabled products and writeRepo() adds their files; a
 * test may call either alone to make the two disagree. Together the tests fix an order: the config
 * is loaded first, then the files are removed, and entries are dropped only when every removal
 * worked.
 */
#include "disable/disable.hpp"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clientconfig/clientconfig.hpp"
#include "testutil/host.hpp"

namespace fs = std::filesystem;

namespace {

class DisableTest : public ::testing::Test {
protected:
    void SetUp() override {
        repos = t.host.paths.repoDir;
        configPath = t.host.config.File();
        fs::create_directories(repos);
        fs::create_directories(t.host.config.Dir());
    }

    void record(const std::vector<std::string>& ids) {
        clientconfig::ClientConfig cfg;
        cfg.Server = "http://service";
        // operator[] creates the entry, so naming a provider is enough to enable the product.
        for (const auto& id : ids) cfg.EnabledProducts[id].Provider = "default";
        ASSERT_TRUE(t.host.config.Persist(cfg));
    }
    void writeRepo(const std::string& id) { std::ofstream(repos / ("quarn-" + id + ".repo")) << "[x]\n"; }
    std::string configText() {
        std::ifstream in(configPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Before "::" a function name is not considered, so disable:: still means the namespace
    // although this method hides it elsewhere in the class.
    common::Status disable(const std::vector<std::string>& ids) { return disable::disable(t.host, ids); }

    testutil::TestHost t;
    fs::path repos;
    std::string configPath;
};

TEST_F(DisableTest, RemovesFilesAndEntries) {
    record({"a", "b", "c"});
    writeRepo("a");
    writeRepo("b");
    ASSERT_TRUE(disable({"a", "b"}));
    EXPECT_FALSE(fs::exists(repos / "quarn-a.repo"));
    EXPECT_FALSE(fs::exists(repos / "quarn-b.repo"));
    auto cfg = clientconfig::LoadConfigFromFile(configPath);
    ASSERT_TRUE(cfg);
    ASSERT_EQ(cfg->EnabledProducts.size(), 1u);
    EXPECT_EQ(cfg->EnabledProducts.begin()->first, "c");
}

TEST_F(DisableTest, UnknownProductLeavesConfigUntouched) {
    record({"a"});
    const std::string before = configText();
    // Equal text alone would also pass if the file were rewritten with the same content; the time
    // shows that it was not written.
    auto mtime = fs::last_write_time(configPath);
    ASSERT_TRUE(disable({"never"}));
    EXPECT_EQ(configText(), before);
    EXPECT_EQ(fs::last_write_time(configPath), mtime);
}

TEST_F(DisableTest, EntryWithoutFileIsStillRemoved) {
    record({"a"});
    ASSERT_TRUE(disable({"a"}));
    auto cfg = clientconfig::LoadConfigFromFile(configPath);
    ASSERT_TRUE(cfg);
    EXPECT_TRUE(cfg->EnabledProducts.empty());
    // With the last product gone the key stays in the file with an empty map.
    EXPECT_NE(configText().find("enabled: {}"), std::string::npos);
}

TEST_F(DisableTest, FailedRemovalKeepsEveryEntry) {
    record({"a", "b"});
    writeRepo("a");
    // A non-empty directory where b's file should be cannot be unlinked.
    fs::create_directories(repos / "quarn-b.repo" / "inside");
    const std::string before = configText();
    auto st = disable({"a", "b"});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with("could not remove repo file: "));
    EXPECT_FALSE(fs::exists(repos / "quarn-a.repo"));
    // The file of a is already gone while its entry remains. Running the command again can still
    // finish, since an entry without a file is removed as well.
    EXPECT_EQ(configText(), before);
}

TEST_F(DisableTest, UnreadableConfigFailsBeforeAnyRemoval) {
    writeRepo("a");
    // This works because SetUp() makes only the parent directory and record() was not called, so
    // the name is still unused.
    fs::create_directories(configPath);  // a directory cannot be read as the file
    auto st = disable({"a"});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with("failed to load config: "));
    EXPECT_TRUE(fs::exists(repos / "quarn-a.repo"));
}

TEST_F(DisableTest, IdCannotReachAnotherFile) {
    record({"a"});
    std::ofstream(repos / "x.repo") << "[other]\n";
    // Cleaning would turn quarn-../x.repo into x.repo; an ID with a "/" names no file of ours.
    ASSERT_TRUE(disable({"../x"}));
    EXPECT_TRUE(fs::exists(repos / "x.repo"));
    EXPECT_EQ(t.out, "WARN: product \"../x\" is not enabled\n");
}

}  // namespace

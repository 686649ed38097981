#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "enable/enable.hpp"
#include "fake_api.hpp"
#include "testutil/tempdir.hpp"

namespace {

using clientconfig::EnableOptions;
using enable::PostScriptMode;
using enabletest::FakeAPI;
using testutil::ReadFile;
using testutil::TempDir;

class EnableFlow : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        stdinRead.reset(fds[0]);
        stdinWrite.reset(fds[1]);
        reader = std::make_unique<enable::LineReader>(stdinRead.get());
        env.repoDir = tmp / "repos";
        env.scriptDir = tmp / "scripts";
        env.in = reader.get();
        env.out = [this](std::string_view t) { out += t; return common::Ok(); };
        env.detect = [] { return common::Result<std::string>("aws-marketplace"); };
        api.json["/api/v1/products/prod-a"] = {{"name", "A"}};
        api.text["/api/v1/dnf-config/prod-a"] = "[a]\n";
    }
    void answer(const std::string& text) {
        (void)common::WriteAll(stdinWrite.get(), text);
        stdinWrite.reset();
    }
    common::Status enable(EnableOptions& opts, bool dryRun, PostScriptMode mode) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto st = enable::enableWith(api, opts, dryRun, mode, env);
        stdoutText = ::testing::internal::GetCapturedStdout();
        stderrText = ::testing::internal::GetCapturedStderr();
        return st;
    }
    static EnableOptions Opts(std::vector<std::string> ids) {
        EnableOptions o;
        o.Provider = "default";
        o.ProductIDs = std::move(ids);
        return o;
    }
    bool repoFileExists(const std::string& id) { return std::filesystem::exists(enable::RepoFilePath(env.repoDir, id)); }

    TempDir tmp;
    FakeAPI api;
    common::UniqueFd stdinRead, stdinWrite;
    std::unique_ptr<enable::LineReader> reader;
    enable::EnableEnv env;
    std::string out, stdoutText, stderrText;
};

TEST_F(EnableFlow, ProductRecordsFirstSoAnUnknownProductWritesNothing) {
    auto opts = Opts({"prod-a", "nope"});
    auto st = enable(opts, false, PostScriptMode::Ask);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "failed to get product information: 404 Not Found: no product");
    EXPECT_EQ(api.requests, (std::vector<std::string>{"/api/v1/products/prod-a", "/api/v1/products/nope"}));
    EXPECT_FALSE(std::filesystem::exists(env.repoDir));
}

TEST_F(EnableFlow, IDsThatWouldLeaveTheirDirectoryAreRefusedBeforeAnyRequest) {
    struct Case { std::vector<std::string> ids; std::vector<std::string> repos; std::string want; };
    const Case cases[] = {
        {{"../../etc/passwd"}, {}, "invalid product ID \"../../etc/passwd\": must not contain \"/\""},
        {{"prod-a", ".."}, {}, "invalid product ID \"..\": must not be \".\" or \"..\""},
        {{"."}, {}, "invalid product ID \".\": must not be \".\" or \"..\""},
        {{"prod-a"}, {"../../products/x"}, "invalid repository ID \"../../products/x\": must be a single path element"},
        {{"prod-a", "prod-b"}, {"base"}, "cannot enable specific repos with more than one product specified"},
    };
    for (const auto& c : cases) {
        for (auto mode : {PostScriptMode::Ask, PostScriptMode::Never}) {
            api.requests.clear();
            auto opts = Opts(c.ids);
            opts.RepoIDs = c.repos;
            auto st = enable(opts, false, mode);
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().Message(), c.want);
            EXPECT_TRUE(api.requests.empty());
            EXPECT_EQ(api.hostCalls, 0);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(env.repoDir));
}

TEST_F(EnableFlow, DetectedProviderAndMergedTripleWrittenBackScriptAnswered) {
    api.json["/api/v1/products/prod-a"] = {{"name", "A"}, {"postEnableScript", "#!/bin/sh\necho post-a\n"}};
    api.text["/api/v1/repolist/aws-marketplace/prod-a"] = "[a]\n";
    answer("y\n");
    auto opts = Opts({"prod-a"});
    opts.Provider = "cloud-detect";
    ASSERT_TRUE(enable(opts, false, PostScriptMode::Ask)) << stderrText;
    EXPECT_EQ(out, "post-a\n");
    EXPECT_EQ(opts.Provider, "aws-marketplace");
    EXPECT_EQ(opts.OSInfo, (clientconfig::OSInfo{"el", "9.4", "x86_64"}));
    EXPECT_EQ(api.requests.back(), "/api/v1/repolist/aws-marketplace/prod-a?osid=el&osversion=9.4&arch=x86_64");
}

TEST_F(EnableFlow, ScriptRunsOnlyAfterTheFilesAreWritten) {
    std::string repoFile = enable::RepoFilePath(env.repoDir, "prod-a");
    api.json["/api/v1/products/prod-a"] = {{"name", "A"}, {"postEnableScript", "#!/bin/sh\ncat " + repoFile + "\n"}};
    auto opts = Opts({"prod-a"});
    ASSERT_TRUE(enable(opts, false, PostScriptMode::Always)) << stderrText;
    EXPECT_NE(out.find("[a]\n"), std::string::npos) << out;
    EXPECT_NE(stdoutText.find("Created DNF configuration: " + repoFile), std::string::npos);
}

TEST_F(EnableFlow, ClosedInputFailsAfterTheFileIsWritten) {
    api.json["/api/v1/products/prod-a"] = {{"name", "A"}, {"postEnableScript", "#!/bin/sh\n"}};
    answer("");
    auto opts = Opts({"prod-a"});
    auto st = enable(opts, false, PostScriptMode::Ask);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "EOF");
    EXPECT_TRUE(repoFileExists("prod-a"));
}

TEST_F(EnableFlow, DryRunAndNeverModeFetchNoProductRecords) {
    api.json.clear();  // any product record request would fail
    auto dry = Opts({"prod-a"});
    ASSERT_TRUE(enable(dry, true, PostScriptMode::Ask));
    EXPECT_EQ(api.requests, (std::vector<std::string>{"/api/v1/dnf-config/prod-a?osid=el&osversion=9.4&arch=x86_64"}));
    EXPECT_FALSE(repoFileExists("prod-a"));
    EXPECT_EQ(stdoutText, "[a]\n\n");

    auto never = Opts({"prod-a"});
    ASSERT_TRUE(enable(never, false, PostScriptMode::Never));
    EXPECT_TRUE(repoFileExists("prod-a"));
    EXPECT_FALSE(std::filesystem::exists(env.scriptDir));
}

TEST_F(EnableFlow, EmptyProductIDUsesTheBasePathAndTheOldFileName) {
    api.json.clear();
    api.text["/api/v1/dnf-config"] = "[all]\n";
    auto opts = Opts({""});
    ASSERT_TRUE(enable(opts, false, PostScriptMode::Ask));
    EXPECT_EQ(api.requests, (std::vector<std::string>{"/api/v1/dnf-config?osid=el&osversion=9.4&arch=x86_64"}));
    EXPECT_EQ(ReadFile(tmp / "repos/quarn.repo"), enable::buildHeaderComment(opts, "") + "[all]\n\n");
}

TEST(SaveNewProduct, EntriesCreatedOrReplaced) {
    TempDir tmp;
    std::string dir = tmp / "cfg", path = tmp / "cfg/client.yaml";
    clientconfig::ClientConfig cfg;
    cfg.Server = "http://service";
    cfg.EnabledProducts["prod-a"].RepoIDs = {"old"};
    cfg.EnabledProducts["other"].Provider = "default";
    ASSERT_TRUE(cfg.PersistTo(dir, path));

    EnableOptions opts;
    opts.Provider = "aws-marketplace";
    opts.ProductIDs = {"prod-a", "prod-b"};
    opts.OSInfo = {"el", "9.4", "x86_64"};
    opts.RepoIDs = {"base"};
    opts.ServerOpts = {"k=$(hostname)"};
    ASSERT_TRUE(enable::saveNewProductTo(dir, path, opts));

    auto saved = clientconfig::LoadConfigFromFile(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Server, "http://service");
    ASSERT_EQ(saved->EnabledProducts.size(), 3u);
    for (const auto& id : {"prod-a", "prod-b"}) {
        const auto& e = saved->EnabledProducts.at(id);
        EXPECT_EQ(e.Provider, "aws-marketplace");
        EXPECT_EQ(e.OSInfo, opts.OSInfo);
        EXPECT_EQ(e.RepoIDs, std::vector<std::string>{"base"});
        EXPECT_EQ(e.ServerOpts, std::vector<std::string>{"k=$(hostname)"}) << "kept as typed";
        EXPECT_TRUE(e.ProductIDs.empty());
    }
}

TEST(SaveNewProduct, MissingFileGivesAnEmptyConfiguration) {
    TempDir tmp;
    EnableOptions opts;
    opts.Provider = "default";
    opts.ProductIDs = {"p"};
    ASSERT_TRUE(enable::saveNewProductTo(tmp / "cfg", tmp / "cfg/client.yaml", opts));
    auto saved = clientconfig::LoadConfigFromFile(tmp / "cfg/client.yaml");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->EnabledProducts.count("p"), 1u);
}

}  // namespace

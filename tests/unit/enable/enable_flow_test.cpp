/*
 * Runs product selection and then the enable flow on a scratch host with a fake service client.
 * The fixture's helper returns a selection failure at once, so a refused product or repository ID
 * never reaches the flow. Tests change the canned answers, the typed input and the script mode,
 * then compare the recorded requests, the printed text and the files left on disk. The
 * SaveNewProduct tests use no service client and check how enabled products are merged into the
 * stored configuration.
 */
#include <gtest/gtest.h>
#include <filesystem>

#include "common/try.hpp"
#include "enable/fixtures.hpp"
#include "enable/internal.hpp"
#include "testutil/host.hpp"

namespace {

using clientconfig::EnableOptions;
using enable::PostScriptMode;
using enabletest::FakeAPI;
using testutil::ReadFile;

// A run as the enable command's run step makes it (the products selected,
// then the flow) on a scratch host where cloud-init reports "aws".
class EnableFlow : public ::testing::Test {
protected:
    // The product record has no postEnableScript, so a test that wants a script replaces the
    // record. The configuration key carries no query because FakeAPI::GetText cuts the path at "?"
    // before its lookup.
    void SetUp() override {
        t.host.run = enabletest::CloudInitSays("aws");
        api.json["/api/v1/products/prod-a"] = {{"name", "A"}};
        api.text["/api/v1/dnf-config/prod-a"] = "[a]\n";
    }
    void answer(const std::string& text) { t.SetInput(text); }
    // The selection fills opts.ProductIDs, which the flow then reads. Both work on the caller's
    // opts, so a test can look afterwards at what was written back, such as the detected provider.
    common::Status enable(EnableOptions& opts, const std::vector<std::string>& ids, bool dryRun, PostScriptMode mode) {
        TRY(enable::SelectProducts(opts, ids));
        return enable::Enable(t.host, api, opts, dryRun, mode);
    }
    // "default" leads to the /api/v1/dnf-config paths that SetUp answers. OSInfo stays empty, so
    // the flow takes el, 9.4 and x86_64 from FakeAPI::host.
    static EnableOptions Opts() {
        EnableOptions o;
        o.Provider = "default";
        return o;
    }
    std::string repoFile(const std::string& id) { return enabletest::RepoFile(t.host, id); }
    bool repoFileExists(const std::string& id) { return std::filesystem::exists(repoFile(id)); }

    testutil::TestHost t;
    FakeAPI api;
};

// The configuration of prod-a is available, yet it is not requested: the records of both products
// are fetched first, and the missing one ends the run before the repository directory is made.
TEST_F(EnableFlow, ProductRecordsFirstSoAnUnknownProductWritesNothing) {
    auto opts = Opts();
    auto st = enable(opts, {"prod-a", "nope"}, false, PostScriptMode::Ask);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "failed to get product information: 404 Not Found: no product");
    EXPECT_EQ(api.requests, (std::vector<std::string>{"/api/v1/products/prod-a", "/api/v1/products/nope"}));
    EXPECT_FALSE(std::filesystem::exists(t.host.paths.repoDir));
}

// Both modes are tried because Never fetches no product records, so the refusal can't depend on
// that fetch.
TEST_F(EnableFlow, IDsThatWouldLeaveTheirDirectoryAreRefusedBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> ids;
        std::vector<std::string> repos;
        std::string want;
    };
    // The row with prod-a and ".." shows that a valid first ID is not kept when a later one is
    // refused: ProductIDs stays empty for the whole list.
    const Case cases[] = {
        {{"../../etc/passwd"}, {}, "invalid product ID \"../../etc/passwd\": must not contain \"/\""},
        {{"prod-a", ".."}, {}, "invalid product ID \"..\": must not be \".\" or \"..\""},
        {{"."}, {}, "invalid product ID \".\": must not be \".\" or \"..\""},
        {{"prod-a"}, {"../../products/x"}, "invalid repository ID \"../../products/x\": must be a single path element"},
        {{"prod-a", "prod-b"}, {"base"}, "cannot enable specific repos with more than one product specified"},
    };
    for (const auto& c : cases) {
        for (auto mode : {PostScriptMode::Ask, PostScriptMode::Never}) {
            // The fake client lives through all rows and modes, so the recorded paths are reset
            // here. hostCalls needs no reset, since it must still be 0 after the last row.
            api.requests.clear();
            auto opts = Opts();
            opts.RepoIDs = c.repos;
            auto st = enable(opts, c.ids, false, mode);
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().Message(), c.want);
            EXPECT_TRUE(opts.ProductIDs.empty()) << "nothing is selected";
            EXPECT_TRUE(api.requests.empty());
            EXPECT_EQ(api.hostCalls, 0);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(t.host.paths.repoDir));
}

// The runner reports "aws", which turns "cloud-detect" into "aws-marketplace" and moves the
// request to the repolist path. The provider and the OS fields are written back into opts.
TEST_F(EnableFlow, DetectedProviderAndMergedTripleWrittenBackScriptAnswered) {
    api.json["/api/v1/products/prod-a"] = {{"name", "A"}, {"postEnableScript", "#!/bin/sh\necho post-a\n"}};
    api.text["/api/v1/repolist/aws-marketplace/prod-a"] = "[a]\n";
    answer("y\n");
    auto opts = Opts();
    opts.Provider = "cloud-detect";
    ASSERT_TRUE(enable(opts, {"prod-a"}, false, PostScriptMode::Ask)) << t.err;
    // The question goes to the error stream, so the output holds just the created line and what
    // the script printed.
    EXPECT_EQ(t.out, "Created DNF configuration: " + repoFile("prod-a") + "\npost-a\n");
    EXPECT_EQ(opts.Provider, "aws-marketplace");
    EXPECT_EQ(opts.OSInfo, (clientconfig::OSInfo{"el", "9.4", "x86_64"}));
    EXPECT_EQ(api.requests.back(), "/api/v1/repolist/aws-marketplace/prod-a?osid=el&osversion=9.4&arch=x86_64");
}

// The script prints the repository file itself, so its output proves that the file was already
// there when the script ran.
TEST_F(EnableFlow, ScriptRunsOnlyAfterTheFilesAreWritten) {
    std::string file = repoFile("prod-a");
    api.json["/api/v1/products/prod-a"] = {{"name", "A"}, {"postEnableScript", "#!/bin/sh\ncat " + file + "\n"}};
    auto opts = Opts();
    ASSERT_TRUE(enable(opts, {"prod-a"}, false, PostScriptMode::Always)) << t.err;
    const std::string created = "Created DNF configuration: " + file + "\n";
    ASSERT_TRUE(t.out.starts_with(created)) << t.out;
    // The search begins after the created line. The file starts with a header comment, so "[a]" is
    // looked for and not expected right at that position.
    EXPECT_NE(t.out.find("[a]\n", created.size()), std::string::npos) << t.out;
}

// The question about the script meets end of input. The repository file was written before it and
// is not rolled back by the failure.
TEST_F(EnableFlow, ClosedInputFailsAfterTheFileIsWritten) {
    api.json["/api/v1/products/prod-a"] = {{"name", "A"}, {"postEnableScript", "#!/bin/sh\n"}};
    answer("");
    auto opts = Opts();
    auto st = enable(opts, {"prod-a"}, false, PostScriptMode::Ask);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "EOF");
    EXPECT_TRUE(repoFileExists("prod-a"));
}

TEST_F(EnableFlow, DryRunAndNeverModeFetchNoProductRecords) {
    api.json.clear();  // any product record request would fail
    auto dry = Opts();
    ASSERT_TRUE(enable(dry, {"prod-a"}, true, PostScriptMode::Ask));
    EXPECT_EQ(api.requests, (std::vector<std::string>{"/api/v1/dnf-config/prod-a?osid=el&osversion=9.4&arch=x86_64"}));
    EXPECT_FALSE(repoFileExists("prod-a"));
    // The configuration "[a]\n" is printed with one more line break, the same ending the written
    // file has in the empty ID test.
    EXPECT_EQ(t.out, "[a]\n\n");

    // The record map is still empty, so success here means that Never mode needs no product
    // record.
    auto never = Opts();
    ASSERT_TRUE(enable(never, {"prod-a"}, false, PostScriptMode::Never));
    EXPECT_TRUE(repoFileExists("prod-a"));
    EXPECT_FALSE(std::filesystem::exists(t.host.paths.scriptDir));
}

// Ask mode succeeds without product records because an empty ID has none to fetch. The single
// request is the bare base path.
TEST_F(EnableFlow, EmptyProductIDUsesTheBasePathAndTheOldFileName) {
    api.json.clear();
    api.text["/api/v1/dnf-config"] = "[all]\n";
    auto opts = Opts();
    ASSERT_TRUE(enable(opts, {""}, false, PostScriptMode::Ask));
    EXPECT_EQ(api.requests, (std::vector<std::string>{"/api/v1/dnf-config?osid=el&osversion=9.4&arch=x86_64"}));
    EXPECT_EQ(ReadFile(t.host.paths.oldRepoFile), enable::buildHeaderComment(opts, "") + "[all]\n\n");
}

// The old entry of prod-a is replaced and not merged: its RepoIDs go from "old" to "base". With
// prod-b added and "other" kept, the file has three entries.
TEST(SaveNewProduct, EntriesCreatedOrReplaced) {
    testutil::TestHost t;
    const auto& config = t.host.config;
    clientconfig::ClientConfig cfg;
    cfg.Server = "http://service";
    cfg.EnabledProducts["prod-a"].RepoIDs = {"old"};
    cfg.EnabledProducts["other"].Provider = "default";
    ASSERT_TRUE(config.Persist(cfg));

    EnableOptions opts;
    opts.Provider = "aws-marketplace";
    opts.ProductIDs = enabletest::IDs({"prod-a", "prod-b"});
    opts.OSInfo = {"el", "9.4", "x86_64"};
    opts.RepoIDs = {"base"};
    opts.ServerOpts = {"k=$(hostname)"};
    ASSERT_TRUE(enable::saveNewProduct(config, opts));

    auto saved = config.Load();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Server, "http://service");
    ASSERT_EQ(saved->EnabledProducts.size(), 3u);
    for (const auto& id : {"prod-a", "prod-b"}) {
        const auto& e = saved->EnabledProducts.at(id);
        EXPECT_EQ(e.Provider, "aws-marketplace");
        EXPECT_EQ(e.OSInfo, opts.OSInfo);
        EXPECT_EQ(e.RepoIDs, std::vector<std::string>{"base"});
        // The $(hostname) text is stored unevaluated, so saving an option does not run its
        // command.
        EXPECT_EQ(e.ServerOpts, std::vector<std::string>{"k=$(hostname)"}) << "kept as typed";
        // The product ID is the key of the entry, so the list inside the entry is left empty.
        EXPECT_TRUE(e.ProductIDs.empty());
    }
}

// Nothing is persisted beforehand. Reading the file by its path afterwards shows that the save
// created it.
TEST(SaveNewProduct, MissingFileGivesAnEmptyConfiguration) {
    testutil::TestHost t;
    EnableOptions opts;
    opts.Provider = "default";
    opts.ProductIDs = enabletest::IDs({"p"});
    ASSERT_TRUE(enable::saveNewProduct(t.host.config, opts));
    auto saved = clientconfig::LoadConfigFromFile(t.host.config.File());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->EnabledProducts.count("p"), 1u);
}

}  // namespace

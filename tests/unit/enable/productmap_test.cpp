/*
 * Checks how selected products become a map from product ID to configuration text.
 * getDNFProductMap settles the provider and the OS fields, writes both back into the options, and
 * then asks the service once per product or per repository. The fake client's recorded paths show
 * which address was chosen and in what order, and where a failure stopped the work.
 */
#include <gtest/gtest.h>

#include "enable/enable.hpp"
#include "enable/fixtures.hpp"

namespace {

using clientconfig::EnableOptions;
using enabletest::FakeAPI;
using enabletest::ID;

// Fills the IDs directly and skips SelectProducts, so a test can go straight to the map.
EnableOptions Products(std::vector<std::string> ids, std::vector<std::string> repos = {}) {
    EnableOptions o;
    o.Provider = "default";
    o.ProductIDs = enabletest::IDs(ids);
    o.RepoIDs = std::move(repos);
    return o;
}

// Child programs as they are, except a cloud-init that reports Azure.
const common::Runner kRun = enabletest::CloudInitSays("azure");

TEST(SelectProducts, ReposWithTwoProductsFailBeforeAnyRequest) {
    EnableOptions opts;
    opts.RepoIDs = {"base"};
    // This command would fail if it were run. The second selection below succeeds with it, so
    // selecting does not evaluate server options.
    opts.ServerOpts = {"k=$(exit 1)"};
    auto st = enable::SelectProducts(opts, {"prod-a", "prod-b"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "cannot enable specific repos with more than one product specified");
    EXPECT_TRUE(opts.ProductIDs.empty());

    // The same options with one product are accepted, which shows that the failed call left
    // nothing behind.
    ASSERT_TRUE(enable::SelectProducts(opts, {"prod-a"}));
    EXPECT_EQ(opts.ProductIDs, enabletest::IDs({"prod-a"}));
}

TEST(ProductMap, RepositoriesInOrderJoinedWithOneLineBreak) {
    FakeAPI api;
    api.text["/api/v1/dnf-config/prod-a/r2"] = "[r2]\n";
    api.text["/api/v1/dnf-config/prod-a/r1"] = "[r1]";
    auto opts = Products({"prod-a"}, {"r2", "r1"});
    auto got = enable::getDNFProductMap(api, opts, kRun);
    ASSERT_TRUE(got) << got.error().Message();
    // Order is that of the request, r2 before r1. One line break is added between the texts even
    // though "[r2]\n" already ends with one, which gives the blank line.
    EXPECT_EQ((*got)[ID("prod-a")], "[r2]\n\n[r1]");
    ASSERT_EQ(api.requests.size(), 2u);
    EXPECT_EQ(api.requests[0], "/api/v1/dnf-config/prod-a/r2?osid=el&osversion=9.4&arch=x86_64");
    EXPECT_EQ(api.requests[1], "/api/v1/dnf-config/prod-a/r1?osid=el&osversion=9.4&arch=x86_64");
}

// A product listed twice is fetched twice and its answers are joined under one key. The separator
// is added only when the entry already has text: two empty answers stay "", while two "[p]" give
// "[p]\n[p]".
TEST(ProductMap, EmptyAnswersAndRepeatedProducts) {
    FakeAPI api;
    api.text["/api/v1/dnf-config/p"] = "";
    auto empty = Products({"p", "p"});
    auto got = enable::getDNFProductMap(api, empty, kRun);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[ID("p")], "") << "an empty entry is not joined with a line break";

    api.text["/api/v1/dnf-config/p"] = "[p]";
    auto twice = Products({"p", "p"});
    got = enable::getDNFProductMap(api, twice, kRun);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[ID("p")], "[p]\n[p]");
}

// "default" and the empty provider use dnf-config; other names become part of a repolist path.
TEST(ProductMap, BasePathFromProvider) {
    struct Case {
        std::string provider;
        std::string productID;
        std::string wantPath;
        std::string wantProvider;
    };
    // The comparison is case sensitive, so "Default" is treated as a provider name. "cloud-detect"
    // is replaced by "azure-cloud", since kRun reports azure, and that name is written back.
    const Case cases[] = {
        {"default", "p", "/api/v1/dnf-config/p", "default"},
        {"", "p", "/api/v1/dnf-config/p", ""},
        {"Default", "p", "/api/v1/repolist/Default/p", "Default"},
        {"aws-marketplace", "p", "/api/v1/repolist/aws-marketplace/p", "aws-marketplace"},
        {"cloud-detect", "p", "/api/v1/repolist/azure-cloud/p", "azure-cloud"},
        {"default", "", "/api/v1/dnf-config", "default"},  // the bare base path of dnf without arguments
    };
    for (const auto& c : cases) {
        FakeAPI api;
        api.text[c.wantPath] = "[x]";
        auto opts = Products({c.productID});
        opts.Provider = c.provider;
        auto got = enable::getDNFProductMap(api, opts, kRun);
        ASSERT_TRUE(got) << c.provider << ": " << got.error().Message();
        ASSERT_EQ(api.requests.size(), 1u);
        EXPECT_EQ(api.requests[0], c.wantPath + "?osid=el&osversion=9.4&arch=x86_64") << c.provider;
        EXPECT_EQ(opts.Provider, c.wantProvider);
    }
}

TEST(ProductMap, CloudDetectFailure) {
    FakeAPI api;
    auto opts = Products({"p"});
    opts.Provider = "cloud-detect";
    auto got = enable::getDNFProductMap(api, opts, enabletest::CloudInitSays(""));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "could not detect cloud provider: cloud provider not found");
    EXPECT_EQ(opts.Provider, "cloud-detect");
    EXPECT_TRUE(api.requests.empty());
}

// A field that is already set wins over the host: 9.5 stays, while the empty ID and architecture
// are filled in. The merged values reach both the options and the query.
TEST(ProductMap, OSTripleMergedFieldByField) {
    FakeAPI api;
    api.host = {"h", "el", "9.4", "x86_64", "", "", ""};
    api.text["/api/v1/dnf-config/p"] = "[p]";
    auto opts = Products({"p"});
    opts.OSInfo.OSVersion = "9.5";
    ASSERT_TRUE(enable::getDNFProductMap(api, opts, kRun));
    EXPECT_EQ(opts.OSInfo, (clientconfig::OSInfo{"el", "9.5", "x86_64"}));
    EXPECT_EQ(api.requests[0], "/api/v1/dnf-config/p?osid=el&osversion=9.5&arch=x86_64");
}

// Each stage puts its own text before the cause, so the message tells whether host data or a
// repository request failed.
TEST(ProductMap, FailuresAreWrapped) {
    FakeAPI hostless;
    hostless.hostFails = true;
    auto opts = Products({"p"});
    auto got = enable::getDNFProductMap(hostless, opts, kRun);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(),
              "could not obtain host information: open /etc/os-release: no such file or directory");

    FakeAPI api;
    api.text["/api/v1/dnf-config/a"] = "[a]";
    auto two = Products({"a", "missing", "c"});
    got = enable::getDNFProductMap(api, two, kRun);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(),
              "could not obtain dnf repos: failed to get dnf configuration: 404 Not Found: no config");
    // The two requests are "a" and "missing"; "c" is not asked for.
    EXPECT_EQ(api.requests.size(), 2u) << "the first failure ends the operation";
}

}  // namespace

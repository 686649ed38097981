/*
 * Checks the product list, the product details and the request paths against canned service
 * answers, with no network. FakeAPI maps a request path to JSON text and records what was asked,
 * so a test can check both the query sent and the text rendered from the answer. ListTest adds a
 * repository directory of its own for each test, and the entries in it decide which products count
 * as enabled. Tables are compared as whole strings, padding and closing empty line included.
 */
#include "list/list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "testutil/host.hpp"

namespace fs = std::filesystem;

namespace {

// Answers GetJSONObject with canned JSON per path and records every path asked.
class FakeAPI : public client::API {
public:
    // The query string is part of the key, so "/api/v1/products" and
    // "/api/v1/products?type=public" need separate entries.
    std::map<std::string, std::string> bodies;  // path -> JSON text
    std::vector<std::string> asked;

    // The path is recorded before the lookup, so a failed request still counts as asked. A path
    // with no body gives the "404 Not Found" that the error tests expect.
    common::Result<nlohmann::json> GetJSONObject(const std::string& path) override {
        asked.push_back(path);
        auto it = bodies.find(path);
        if (it == bodies.end()) return common::Fail("404 Not Found");
        // Malformed canned text makes parse throw, so a mistake in a fixture is not taken for a
        // service error.
        return nlohmann::json::parse(it->second);
    }
    // The remaining calls all fail, so code under test that started to use one would get an error
    // instead of made-up data.
    common::Result<client::Response> DoRequest(client::Request&, client::BodySink*) override { return unused(); }
    common::Result<client::Response> DoRequestWithRetry(client::Request&, client::BodySink*) override {
        return unused();
    }
    common::Result<hostinfo::HostData> GetHostInfo() override { return unused(); }
    common::Result<nlohmann::json> GetJSONObjectWithRequest(client::Request&) override { return unused(); }
    common::Result<std::string> GetText(const std::string&) override { return unused(); }

private:
    // Returning the bare unexpected value lets one helper serve every override, as it converts to
    // a Result of whichever type is declared.
    static std::unexpected<common::Error> unused() { return common::Fail("not used by list"); }
};

// The IDs are out of alphabetical order so that any sorting would show. Only zeta has
// repositories, and alpha carries the markup characters and the unsorted tags.
const char* kProducts = R"([
  {"id": "zeta", "name": "Zeta", "repositories": ["z1"]},
  {"id": "alpha", "name": "Alpha <&>", "tags": {"b": "2", "a": "1"}},
  {"id": "mid", "name": "Mid"}
])";

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID and the test name keep tests that run at the same time out of each
        // other's directories.
        repoDir = fs::temp_directory_path() / ("quarn-list-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left this directory behind, and a stale entry in it
        // would mark a product as enabled.
        fs::remove_all(repoDir);
        fs::create_directories(repoDir);
        // All three queries get the same body, so only the recorded path can tell which one was
        // sent.
        for (const char* p : {"/api/v1/products", "/api/v1/products?type=public", "/api/v1/products?type=unlisted"})
            api.bodies[p] = kProducts;
    }
    void TearDown() override { fs::remove_all(repoDir); }
    // The tests depend on the file's name. The content is a placeholder.
    void enableOnHost(const std::string& id) { std::ofstream(repoDir / ("quarn-" + id + ".repo")) << "[x]\n"; }
    common::Result<std::string> products(list::Options o) {
        return list::ProductListText(api, o, repoDir.string(), false);
    }

    FakeAPI api;
    fs::path repoDir;
};

// Public wins when both public and unlisted are set. The enabled switch leaves the query
// unchanged, because that filter is applied to the answer on this side.
TEST_F(ListTest, FilterSwitchesChooseTheQuery) {
    struct Case {
        bool pub, unlisted, enabled;
        const char* path;
    };
    const Case cases[] = {
        {false, false, false, "/api/v1/products"},
        {true, false, false, "/api/v1/products?type=public"},
        {false, true, false, "/api/v1/products?type=unlisted"},
        {true, true, false, "/api/v1/products?type=public"},
        {false, true, true, "/api/v1/products?type=unlisted"},
    };
    for (const auto& c : cases) {
        // Without this, paths from earlier cases would pile up. The comparison with a one-element
        // vector also proves that a listing makes exactly one request.
        api.asked.clear();
        list::Options o;
        o.publicOnly = c.pub;
        o.unlisted = c.unlisted;
        o.enabled = c.enabled;
        ASSERT_TRUE(products(o));
        EXPECT_EQ(api.asked, std::vector<std::string>{c.path}) << c.pub << c.unlisted << c.enabled;
    }
}

// One product is enabled by a file, one by a directory and one not at all. Rows stay in the order
// zeta, alpha, mid.
TEST_F(ListTest, TableMarksProductsWithARepositoryFileAndKeepsServiceOrder) {
    enableOnHost("mid");
    fs::create_directories(repoDir / "quarn-zeta.repo");  // any entry under the name counts
    auto text = products({});
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_EQ(*text,
              "PRODUCT_ID | PRODUCT_NAME | ENABLED\n"
              "zeta       | Zeta         | yes\n"
              "alpha      | Alpha <&>    | no\n"
              "mid        | Mid          | yes\n"
              "\n");
}

TEST_F(ListTest, EnabledFilterKeepsOrderAndAppliesToJSON) {
    // The entries are created in the opposite order to the expected output, which follows the
    // service's answer.
    enableOnHost("mid");
    enableOnHost("zeta");
    list::Options o;
    o.enabled = true;
    auto table = products(o);
    ASSERT_TRUE(table);
    EXPECT_EQ(
        *table,
        "PRODUCT_ID | PRODUCT_NAME | ENABLED\nzeta       | Zeta         | yes\nmid        | Mid          | yes\n\n");
    // mid has no repositories in the answer and is written with null, whereas its missing tags are
    // left out altogether.
    o.json = true;
    auto json = products(o);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json,
              "[\n"
              "  {\n"
              "    \"id\": \"zeta\",\n"
              "    \"name\": \"Zeta\",\n"
              "    \"repositories\": [\n"
              "      \"z1\"\n"
              "    ]\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"mid\",\n"
              "    \"name\": \"Mid\",\n"
              "    \"repositories\": null\n"
              "  }\n"
              "]\n");
}

// With no match the table keeps its header row, and the JSON form is an empty array, not null.
TEST_F(ListTest, NothingEnabled) {
    list::Options o;
    o.enabled = true;
    EXPECT_EQ(*products(o), "PRODUCT_ID | PRODUCT_NAME | ENABLED\n\n");
    o.json = true;
    EXPECT_EQ(*products(o), "[]\n");
}

TEST_F(ListTest, JSONEscapesMarkupAndSortsTags) {
    list::Options o;
    o.json = true;
    auto json = products(o);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find("\"name\": \"Alpha \\u003c\\u0026\\u003e\""), std::string::npos) << *json;
    EXPECT_NE(json->find("\"tags\": {\n      \"a\": \"1\",\n      \"b\": \"2\"\n    }"), std::string::npos) << *json;
}

TEST_F(ListTest, ProductIDsThatAreNotFileNamesAreNotEnabled) {
    // A hostile ID must not make list look outside the repository directory.
    fs::create_directories(repoDir / "quarn-x");
    // Putting the ID "x/y" straight into the file name would give quarn-x/y.repo, which exists
    // here, yet the product must still be reported as "no".
    std::ofstream(repoDir / "quarn-x" / "y.repo") << "[x]\n";
    std::vector<api::V1ListProductsResponse> ps(2);
    ps[0].ID = "x/y";
    ps[1].ID = "mid";
    enableOnHost("mid");
    auto m = list::getSystemEnabledProductMap(ps, repoDir.string());
    EXPECT_EQ(m["x/y"], "no");
    EXPECT_EQ(m["mid"], "yes");
}

// With no bodies the request fails, and the message arrives without the prefix that the details
// call adds.
TEST_F(ListTest, ListErrorIsReturnedUnchanged) {
    api.bodies.clear();
    auto text = products({});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Message(), "404 Not Found");
}

// A missing or empty list gives "NA" and a single value stands as it is. Longer lists show only
// the first and last around an ellipsis, so 8, 9, 10 drops the 9.
TEST(ListSummary, ValuesInOneCell) {
    using V = std::optional<std::vector<std::string>>;
    struct Case {
        V in;
        std::string out;
    };
    const Case cases[] = {
        {std::nullopt, "NA"},
        {std::vector<std::string>{}, "NA"},
        {std::vector<std::string>{"x86_64"}, "x86_64"},
        {std::vector<std::string>{"8", "9"}, "8\u20269"},
        {std::vector<std::string>{"8", "9", "10"}, "8\u202610"},
    };
    for (const auto& c : cases) EXPECT_EQ(list::Summarize(c.in), c.out);
}

// The ID is joined to the products path and then cleaned, so each ".." removes one level: "../x"
// drops "products" and gives /api/v1/x. Escaping "?", "#" and "%" keeps them part of the path, so
// an ID cannot start a query or a fragment.
TEST(ListProductPath, JoinsAndCleansButKeepsTheIDLiteral) {
    struct Case {
        const char* id;
        const char* path;
    };
    const Case cases[] = {
        {"prod-a", "/api/v1/products/prod-a"},
        {"a//b/", "/api/v1/products/a/b"},
        {"../x", "/api/v1/x"},
        {"../../../register", "/register"},
        {"a?type=public", "/api/v1/products/a%3Ftype=public"},
        {"a#frag", "/api/v1/products/a%23frag"},
        {"100%", "/api/v1/products/100%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(list::ProductPath(c.id), c.path) << c.id;
}

// The last repository has no lists, and its ID holds a real escape character once the JSON is
// decoded.
const char* kDetail = R"({
  "name": "Prod A",
  "description": "d",
  "repositories": [
    {"id": "base", "type": "rpm", "osid": ["rhel"], "os_version": ["8", "9"]},
    {"id": "extras", "type": "rpm", "osid": ["rhel", "alma", "rocky"], "os_version": ["9"], "os_arch": ["x86_64", "aarch64"]},
    {"id": "evil\u001b[2J", "type": "rpm"}
  ]
})";

// The escape character is shown as the four characters \x1b, so the last ID is 11 columns wide and
// gets two spaces of padding to match the 13 of REPOSITORY_ID.
TEST(ListDetails, TableSummarisesEachRepository) {
    FakeAPI api;
    api.bodies["/api/v1/products/prod-a"] = kDetail;
    auto text = list::ProductDetailsText(api, "prod-a", false, false);
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_EQ(*text,
              "REPOSITORY_ID | TYPE | OS         | VERSION | ARCH\n"
              "base          | rpm  | rhel       | 8\u20269     | NA\n"
              "extras        | rpm  | rhel\u2026rocky | 9       | x86_64\u2026aarch64\n"
              "evil\\x1b[2J   | rpm  | NA         | NA      | NA\n"
              "\n");
}

TEST(ListDetails, NullBody) {
    FakeAPI api;
    api.bodies["/api/v1/products/p"] = "null";
    // The third argument selects JSON, where a null answer stays null. The table form of the same
    // answer is just the header.
    EXPECT_EQ(*list::ProductDetailsText(api, "p", true, false), "null\n");
    EXPECT_EQ(*list::ProductDetailsText(api, "p", false, false), "REPOSITORY_ID | TYPE | OS | VERSION | ARCH\n\n");
}

TEST(ListDetails, ErrorsAreWrapped) {
    FakeAPI api;
    auto text = list::ProductDetailsText(api, "missing", false, false);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Message(), "failed to make request: 404 Not Found");
}

TEST(ListRun, ProductIDWithAFilterFailsBeforeAnyRequest) {
    for (int which = 0; which < 3; ++which) {
        // Host, fake and options are new in each round, so exactly one of the three switches is
        // set.
        testutil::TestHost t;
        FakeAPI api;
        list::Options o;
        (which == 0 ? o.enabled : which == 1 ? o.publicOnly : o.unlisted) = true;
        auto st = list::Run(t.host, api, {"prod-a"}, o);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "cannot use --enabled --public or --unlisted with a product id");
        // An empty record shows that the options were rejected before anything was asked of the
        // service.
        EXPECT_TRUE(api.asked.empty());
    }
}

}  // namespace

// Reading the service's records leniently and writing them back in field order.

#include <gtest/gtest.h>

#include "api/api.hpp"

namespace {

using nlohmann::json;

// "ID", "Name" and "TAGS" reach their fields through the case-insensitive match, "repositories"
// through the exact one, and "unknown" matches no field and does not fail the read.
TEST(ApiRead, MembersMatchExactlyOrWithoutCase) {
    auto j = json::parse(R"({"ID": "p1", "Name": "Product", "TAGS": {"b": "2", "a": "1"}, "unknown": 5,
                             "repositories": ["r1", "r2"]})");
    api::V1ListProductsResponse p;
    ASSERT_TRUE(api::FromJSON(j, p));
    EXPECT_EQ(p.ID, "p1");
    EXPECT_EQ(p.Name, "Product");
    EXPECT_EQ(p.Tags, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(p.Repositories, (std::vector<std::string>{"r1", "r2"}));

    // An exact match wins over a member that differs only in case.
    api::V1ListProductsResponse both;
    // The folded spelling comes first in the text, so a reader that settled for the first match
    // would give "folded" here.
    ASSERT_TRUE(api::FromJSON(json::parse(R"({"Id": "folded", "id": "exact"})"), both));
    EXPECT_EQ(both.ID, "exact");
}

TEST(ApiRead, MissingAndNullMembersLeaveFieldsEmpty) {
    api::V1GetProductResponse p;
    ASSERT_TRUE(api::FromJSON(json::parse(R"({"name": null, "repositories": null})"), p));
    EXPECT_EQ(p.Name, "");
    // The list is optional, so null leaves it without a value, which differs from an empty list:
    // the write tests below expect null for the one and [] for the other.
    EXPECT_FALSE(p.Repositories.has_value());
    EXPECT_TRUE(p.Tags.empty());

    api::V1Repository r;
    ASSERT_TRUE(api::FromJSON(json::parse(R"({"id": "r"})"), r));
    EXPECT_FALSE(r.OSID.has_value());
    EXPECT_FALSE(r.Locked);
}

TEST(ApiRead, WrongTypesMakeTheRecordUndecodable) {
    // Each text is well-formed JSON, so json::parse accepts it and the failure has to come from
    // FromJSON. The cases put the wrong type at the top level, in a member, in a tag value and
    // inside a nested repository.
    const char* bad[] = {
        R"({"repositories": [{"id": 5}]})",
        R"({"repositories": {"id": "x"}})",
        R"({"name": ["x"]})",
        R"({"tags": {"a": 1}})",
        R"({"repositories": [{"locked": "yes"}]})",
        R"({"repositories": [{"osid": "rhel"}]})",
        R"("just text")",
    };
    for (const char* text : bad) {
        api::V1GetProductResponse p;
        EXPECT_FALSE(api::FromJSON(json::parse(text), p)) << text;
    }
    std::vector<api::V1ListProductsResponse> list;
    // A list needs an array at the top, and one bad element fails the whole read even when a good
    // one stands before it.
    EXPECT_FALSE(api::FromJSON(json::parse(R"({"id": "x"})"), list));
    EXPECT_FALSE(api::FromJSON(json::parse(R"([{"id": "x"}, 3])"), list));
    ASSERT_TRUE(api::FromJSON(json::parse(R"([{"id": "x"}, {"id": "y"}])"), list));
    // The same vector went through two failed reads, so a size of 2 also shows that nothing from
    // them was left in front of the new records.
    EXPECT_EQ(list.size(), 2u);
}

TEST(ApiWrite, FieldOrderAndOmissions) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // The inputs name their members in a different order from the output in the second case, so
    // the order written must come from the record and not from the text read.
    const Case products[] = {
        {"tags left out, absent list null", R"({"id": "p", "name": "n"})",
         R"({"id":"p","name":"n","repositories":null})"},
        {"empty list kept", R"({"repositories": [], "tags": {}, "name": "n", "id": "p"})",
         R"({"id":"p","name":"n","repositories":[]})"},
        {"tags in key order", R"({"id": "p", "name": "n", "tags": {"z": "1", "a": "2"}, "repositories": ["r"]})",
         R"({"id":"p","name":"n","tags":{"a":"2","z":"1"},"repositories":["r"]})"},
    };
    for (const auto& c : products) {
        api::V1ListProductsResponse p;
        ASSERT_TRUE(api::FromJSON(json::parse(c.in), p));
        EXPECT_EQ(api::ToJSON(p).dump(), c.out) << c.name;
    }

    api::V1GetProductResponse d;
    ASSERT_TRUE(
        api::FromJSON(json::parse(R"({"name": "n", "repositories": [{"id": "r", "os_arch": ["x86_64"]}]})"), d));
    // An empty description, a null osid and a false locked are still written, while empty tags,
    // postEnableScript and deprecationMessage are left out.
    EXPECT_EQ(api::ToJSON(d).dump(),
              R"({"name":"n","description":"","repositories":[{"id":"r","name":"","type":"","rpm_gpg_keys":null,)"
              R"("rsync_enable":false,"osid":null,"os_version":null,"os_arch":["x86_64"],"locked":false}]})");
    // Dropping the list turns it into null instead of removing the member. The tags set below must
    // appear between name and description.
    d.Repositories.reset();
    d.PostEnableScript = "echo hi";
    d.DeprecationMessage = "old";
    d.Tags = {{"k", "v"}};
    EXPECT_EQ(api::ToJSON(d).dump(),
              R"({"name":"n","tags":{"k":"v"},"description":"","repositories":null,"postEnableScript":"echo hi",)"
              R"("deprecationMessage":"old"})");
}

TEST(ApiWrite, MarshalIndent) {
    // ordered_json keeps the order of insertion; plain json would sort the keys and the expected
    // text would start with "empty".
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["html"] = "<a href=\"x\">&</a>";
    j["text"] = "grüße 日本";
    j["empty"] = nlohmann::ordered_json::array();
    j["none"] = nullptr;
    j["list"] = {1, 2};
    EXPECT_EQ(api::MarshalIndent(j),
              "{\n"
              "  \"html\": \"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\",\n"
              "  \"text\": \"grüße 日本\",\n"
              "  \"empty\": [],\n"
              "  \"none\": null,\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2\n"
              "  ]\n"
              "}");
    EXPECT_EQ(api::MarshalIndent(nlohmann::ordered_json::array()), "[]");
    EXPECT_EQ(api::MarshalIndent(nullptr), "null");
    // Invalid UTF-8 does not stop the output.
    EXPECT_EQ(api::MarshalIndent(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace

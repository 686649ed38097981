// The member reader: which member a name finds, and the exact text of a type
// error under each kind of record (those texts reach debug output and errors).

#include <gtest/gtest.h>

#include <functional>

#include "jsonread/jsonread.hpp"

namespace {

using jsonread::Object;
using nlohmann::json;

// Both halves use one document. Its keys are "ID" and "Zone", so looking up "id" or "zone" finds
// nothing under the metadata rules, while the service rules match them regardless of case.
TEST(JsonRead, MetadataDocumentsMatchNamesExactly) {
    const json j = json::parse(R"({"ID": "upper", "Zone": "z"})");
    auto exact = Object::Open(j, jsonread::kMetadataDocument, "doc");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->Find("id"), nullptr);
    // A missing member is not an error: Read succeeds and leaves the target alone. The starting
    // value shows this, since clearing the target would lose "kept".
    std::string zone = "kept";
    ASSERT_TRUE(exact->Read("zone", zone));
    EXPECT_EQ(zone, "kept");

    auto lenient = Object::Open(j, jsonread::kServiceRecord, "rec");
    ASSERT_TRUE(lenient);
    // This must stop the test on failure, because the next line dereferences the pointer.
    ASSERT_NE(lenient->Find("id"), nullptr);
    EXPECT_EQ(*lenient->Find("id"), "upper");
}

// One row: doc is parsed and opened under rules, read makes a single typed read that has to fail,
// and want is the whole error text. The lambdas capture the test's locals by reference, so a row
// must not outlive the test body.
struct WrongTypeCase {
    jsonread::Rules rules;
    const char* doc;
    std::function<common::Status(const Object&)> read;
    const char* want;
};

TEST(JsonRead, WrongTypeWordedForItsKindOfRecord) {
    // These targets only select which overload of Read runs, and so which type the error names.
    // Their values are never checked.
    std::string s;
    bool b = false;
    int64_t n = 0;
    std::vector<std::string> list;
    std::optional<std::vector<std::string>> optList;
    std::map<std::string, std::string> map;
    std::optional<std::vector<std::string>> items;
    // The element callback accepts everything, so an error can only come from ReadList finding
    // that "repos" is not a list.
    auto readItems = [&](const Object& o) {
        return o.ReadList("repos", "Item", items, [](const json&, std::string&) { return common::Ok(); });
    };
    auto nested = [](const Object& o) -> common::Status {
        TRY(o.Nested("plan", "Plan"));
        return common::Ok();
    };
    const auto service = jsonread::kServiceRecord;
    const auto metadata = jsonread::kMetadataDocument;
    // A well-typed number can still fail on range: 18446744073709551615 is 2^64-1, above the
    // int64_t maximum of 9223372036854775807, and the text then says "a 64-bit integer". A bad
    // list element also differs by kind: service records still name the whole list, metadata
    // documents name the element type.
    const WrongTypeCase cases[] = {
        {service, R"({"code":"x"})", [&](const Object& o) { return o.Read("code", n); },
         "cannot decode string into member code (an integer)"},
        {service, R"({"code":18446744073709551615})", [&](const Object& o) { return o.Read("code", n); },
         "cannot decode number into member code (a 64-bit integer)"},
        {service, R"({"on":1})", [&](const Object& o) { return o.Read("on", b); },
         "cannot decode number into member on (a boolean)"},
        {service, R"({"id":[]})", [&](const Object& o) { return o.Read("id", s); },
         "cannot decode array into member id (a string)"},
        {service, R"({"ids":[1]})", [&](const Object& o) { return o.Read("ids", optList); },
         "cannot decode number into member ids (a list of strings)"},
        {service, R"({"tags":{"a":true}})", [&](const Object& o) { return o.Read("tags", map); },
         "cannot decode boolean into member tags (a mapping of strings)"},
        {service, R"({"repos":"x"})", readItems, "cannot decode string into member repos (a list)"},
        {metadata, R"({"vmId":5})", [&](const Object& o) { return o.Read("vmId", s); },
         "cannot decode number into doc.vmId of type string"},
        {metadata, R"({"codes":"x"})", [&](const Object& o) { return o.Read("codes", list); },
         "cannot decode string into doc.codes of type []string"},
        {metadata, R"({"codes":[true]})", [&](const Object& o) { return o.Read("codes", list); },
         "cannot decode boolean into doc.codes of type string"},
        {metadata, R"({"plan":"p"})", nested, "cannot decode string into doc.plan of type object"},
        {metadata, R"({"repos":{}})", readItems, "cannot decode object into doc.repos of type []Item"},
    };
    for (const auto& c : cases) {
        const json j = json::parse(c.doc);
        // Metadata errors start their path with this record name, as in "doc.vmId". The service
        // texts name only the member, so "rec" appears in none of them.
        auto o = Object::Open(j, c.rules, c.rules.wording == jsonread::Wording::Member ? "rec" : "doc");
        ASSERT_TRUE(o) << c.doc;
        auto st = c.read(*o);
        ASSERT_FALSE(st) << c.doc;
        EXPECT_EQ(st.error().Message(), c.want) << c.doc;
    }
}

TEST(JsonRead, OpenAcceptsObjectsAndNullOnly) {
    // A default-constructed json value is null, which opens like an object.
    const json null;
    EXPECT_TRUE(Object::Open(null, jsonread::kServiceRecord, "V1Repository"));
    const json array = json::array();
    auto rec = Object::Open(array, jsonread::kServiceRecord, "V1Repository");
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().Message(), "cannot decode array into V1Repository");
    const json text = "s";
    // The last argument is the path to show: the message names "gcpInstance.licenses", not the
    // record name "gcpLicense".
    auto doc = Object::Open(text, jsonread::kMetadataDocument, "gcpLicense", "gcpInstance.licenses");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().Message(), "cannot decode string into gcpInstance.licenses of type object");
}

TEST(JsonRead, DecodesTheFirstValueOnly) {
    // Parsing stops after one complete value, so what follows is ignored. In the expected values,
    // a braced list of string-keyed pairs builds an object, and a list of plain numbers builds an
    // array.
    EXPECT_EQ(*jsonread::DecodeFirstValue(R"({"a":1} trailing garbage)"), json({{"a", 1}}));
    EXPECT_TRUE(jsonread::DecodeFirstValue("null")->is_null());
    EXPECT_EQ(*jsonread::DecodeFirstValue(" [1,2][3]"), json({1, 2}));
    // The syntax check agrees with the decoder, error text included.
    for (const char* text : {"", "{\"a\":", "[1,]", "[\"\\ud800\"]", "[1] x", "5"}) {
        // The test does not say which inputs are valid, only that both functions give the same
        // verdict and, on failure, the same message.
        auto decoded = jsonread::DecodeFirstValue(text);
        auto checked = jsonread::CheckFirstValue(text);
        ASSERT_EQ(decoded.has_value(), checked.has_value()) << text;
        if (!decoded) {
            EXPECT_EQ(decoded.error().Message(), checked.error().Message()) << text;
        }
    }
}

}  // namespace

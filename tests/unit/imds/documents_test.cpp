/*
 * Checks the decoders that turn each cloud's metadata JSON into typed records. Each test passes
 * literal bodies to a decoder and looks at the fields or at the failure, with no service involved.
 * GCP gets the most attention because its ids are JSON numbers whose exact digits must survive,
 * while the other decoders are tested for type errors and for null or missing members.
 */
#include <gtest/gtest.h>

#include <string>

#include "imds/internal.hpp"

namespace {

TEST(ImdsDocuments, GCPNumbersKeepTheirExactText) {
    const char* numbers[] = {
        "12345678901234567890",       // 20 digits: above the int64 range
        "1234567890123456789012345",  // 25 digits: beyond uint64 and a double's precision
        "9007199254740993",           // 2^53 + 1: the first integer a double cannot hold
        "0",
        "-7",
        "1.50",
        "2E+3",
    };
    for (const char* n : numbers) {
        // The same number is placed in both fields that keep their text. The array x between them
        // holds other numbers, which must not be taken for the project's.
        const std::string body = std::string(R"({"instance":{"zone":"z","id":)") + n +
                                 R"(,"licenses":[{"id":"L1"},{"id":"L2"}],"x":[1,2.0,-3]},)"
                                 R"("project":{"numericProjectId":)" +
                                 n + R"(,"projectId":"p"}})";
        auto doc = imds::DecodeGCPMetadata(body);
        ASSERT_TRUE(doc.has_value()) << n << ": " << doc.error().Message();
        // Compared as text, so 1.50 may not become 1.5, nor 2E+3 become 2000.
        EXPECT_EQ(doc->Instance.ID, n);
        EXPECT_EQ(doc->Project.NumericProjectID, n);
        EXPECT_EQ(doc->Instance.Zone, "z");
        ASSERT_EQ(doc->Instance.Licenses.size(), 2u);
        EXPECT_EQ(doc->Instance.Licenses[1].ID, "L2");
    }
}

TEST(ImdsDocuments, NumbersInsideStringsDoNotConfuseTheNumberTexts) {
    // The first string holds digits, an escaped quote and a final escaped backslash, so finding
    // its end requires following the escapes. The numbers 5e1 and "6" come before the wanted ones,
    // and only the first of them is a number token.
    auto doc = imds::DecodeGCPMetadata(R"({"a":"12 \"34\\" ,"b":[5e1,"6"],"instance":{"machineType":"m-1.5","id":77},)"
                                       R"("project":{"numericProjectId":88}})");
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    EXPECT_EQ(doc->Instance.ID, "77");
    EXPECT_EQ(doc->Instance.MachineType, "m-1.5");
    EXPECT_EQ(doc->Project.NumericProjectID, "88");
}

TEST(ImdsDocuments, WrongTypesAndBadJSONFail) {
    // An id must be a bare number, so "123" in quotes fails although its digits are fine. The list
    // also has containers of the wrong kind, a truncated body, a top-level array and empty input.
    const char* gcpBodies[] = {
        R"({"instance":{"id":"123"}})",  // a number held in a string
        R"({"instance":{"zone":5}})",
        R"({"instance":[]})",
        R"({"instance":{"licenses":{"id":"x"}}})",
        R"({"instance":{"licenses":[5]}})",
        R"({"instance":{"id":12)",
        R"([])",
        "",
    };
    for (const char* b : gcpBodies) EXPECT_FALSE(imds::DecodeGCPMetadata(b).has_value()) << b;

    // The other decoders are just as strict: a wrong type in one known member fails the whole
    // document instead of leaving that member empty.
    EXPECT_FALSE(imds::DecodeAWSIdentityDocument(R"({"marketplaceProductCodes":"code"})").has_value());
    EXPECT_FALSE(imds::DecodeAWSIdentityDocument(R"({"marketplaceProductCodes":[1]})").has_value());
    EXPECT_FALSE(imds::DecodeAWSIdentityDocument(R"({"instanceId":5})").has_value());
    EXPECT_FALSE(imds::DecodeAzureMetadata(R"({"compute":{"plan":"p"}})").has_value());
    EXPECT_FALSE(imds::DecodeAzureMetadata(R"({"compute":{"vmId":true}})").has_value());
    EXPECT_FALSE(imds::DecodeOCIMetadata(R"({"image":{}})").has_value());
    EXPECT_FALSE(imds::DecodeOCIMetadata("not json").has_value());
}

TEST(ImdsDocuments, NullAndMissingMembersAreAbsent) {
    auto aws = imds::DecodeAWSIdentityDocument(R"({"instanceId":null,"marketplaceProductCodes":null})");
    ASSERT_TRUE(aws.has_value());
    // For plain strings and lists, null gives the same result as a missing member: empty.
    EXPECT_EQ(aws->InstanceID, "");
    EXPECT_TRUE(aws->MarketplaceProductCodes.empty());

    auto azure = imds::DecodeAzureMetadata(R"({"compute":{"vmId":"v","plan":null}})");
    ASSERT_TRUE(azure.has_value());
    EXPECT_EQ(azure->Compute.VMID, "v");
    // Plan and ImageReference are optional, so absence can be told apart from an empty object.
    // Here one is null and the other missing, and both count as absent.
    EXPECT_FALSE(azure->Compute.Plan.has_value());
    EXPECT_FALSE(azure->Compute.ImageReference.has_value());

    // A present but empty plan stays present.
    auto emptyPlan = imds::DecodeAzureMetadata(R"({"compute":{"plan":{}}})");
    ASSERT_TRUE(emptyPlan.has_value());
    EXPECT_TRUE(emptyPlan->Compute.Plan.has_value());

    auto gcp = imds::DecodeGCPMetadata(R"({"instance":{"id":null},"project":null})");
    ASSERT_TRUE(gcp.has_value());
    EXPECT_EQ(gcp->Instance.ID, "");
    // A top-level null is accepted as an empty document, unlike the top-level array refused for
    // GCP.
    EXPECT_TRUE(imds::DecodeOCIMetadata("null").has_value());
}

}  // namespace

// Collections against the fake metadata service on a loopback port.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "imds/fixtures.hpp"
#include "imds/imds.hpp"
#include "imds/internal.hpp"

namespace {

using imdstest::FakeIMDS;
using Headers = std::vector<std::string>;

// Collects within a five second budget and with a fixed clock, so the whole document can be
// compared as text. A failure is recorded here and yields an empty string, which lets the caller's
// comparison fail without reading a missing value.
std::string CollectFrom(const FakeIMDS& fake) {
    auto text =
        imds::Collect(imds::Context::WithTimeout(std::chrono::seconds(5)), fake.AllClouds(), imdstest::FixedTime);
    EXPECT_TRUE(text.has_value()) << text.error().Message();
    return text.value_or("");
}

// Closes a document whose head ends in a comma. The head {"provider":"none", becomes a complete
// object with collection_time as its last member.
std::string WithTime(const std::string& head) {
    return head + R"("collection_time":")" + imdstest::kFixedTimeText + R"("})";
}

struct CloudCase {
    const char* name;
    // Options that select how the fake service behaves.
    std::vector<std::string> args;
    std::string want;
};

TEST(ImdsCollect, OneDocumentPerCloud) {
    // Shared by the azure rows; the trailing comma is needed because WithTime appends the next
    // member directly.
    const std::string azureVM = R"("instance_tracking":{"azure_vm_id":"02aab8a4-74ef-476e-8182-f6d2ba4166a6"},)";
    const CloudCase cases[] = {
        {"aws",
         {"--mode", "aws"},
         WithTime(
             R"({"provider":"aws","listing_legitimacy":{"marketplace_product_codes":["prod-code-1","prod-code-2"]},)"
             R"("instance_tracking":{"aws_instance_id":"i-0123456789abcdef0"},)")},
        {"aws with null codes",
         {"--mode", "aws-nocodes"},
         WithTime(
             R"({"provider":"aws","listing_legitimacy":{},"instance_tracking":{"aws_instance_id":"i-0123456789abcdef0"},)")},
        {"aws with an empty code list",
         {"--mode", "aws", "--aws-codes", ""},
         WithTime(
             R"({"provider":"aws","listing_legitimacy":{},"instance_tracking":{"aws_instance_id":"i-0123456789abcdef0"},)")},
        {"azure",
         {"--mode", "azure"},
         WithTime(
             R"({"provider":"azure","listing_legitimacy":{"azure_plan":{"name":"quarn-plan","product":"quarn-offer",)"
             R"("publisher":"ulvar"},"azure_image_reference":{"publisher":"ulvar","offer":"quarn-offer",)"
             R"("sku":"quarn-sku","version":"1.2.3"}},)" +
             azureVM)},
        {"azure without a plan",
         {"--mode", "azure-noplan"},
         WithTime(
             R"({"provider":"azure","listing_legitimacy":{"azure_plan":{},"azure_image_reference":{"publisher":"ulvar",)"
             R"("offer":"quarn-offer","sku":"quarn-sku","version":"1.2.3"}},)" +
             azureVM)},
        {"azure values with < > &",
         {"--mode", "azure-escape"},
         WithTime(
             R"({"provider":"azure","listing_legitimacy":{"azure_plan":{"name":"plan\u003ca\u003e\u0026b",)"
             R"("product":"quarn-offer","publisher":"ulvar"},"azure_image_reference":{"publisher":"p\u003cp\u003e",)"
             R"("offer":"o\u0026o","version":"1.0"}},)" +
             azureVM)},
        {"gcp with a 25-digit id",
         {"--mode", "gcp"},
         WithTime(R"({"provider":"gcp","listing_legitimacy":{"gcp_licenses":["1000201","7883559014960410759"]},)"
                  R"("instance_tracking":{"gcp_instance_id":"1234567890123456789012345"},)")},
        {"gcp with a 20-digit id",
         {"--mode", "gcp", "--gcp-id", "98765432109876543210"},
         WithTime(R"({"provider":"gcp","listing_legitimacy":{"gcp_licenses":["1000201","7883559014960410759"]},)"
                  R"("instance_tracking":{"gcp_instance_id":"98765432109876543210"},)")},
        {"oci",
         {"--mode", "oci"},
         WithTime(R"({"provider":"oci","listing_legitimacy":{"oci_image_ocid":"ocid1.image.oc1.phx.img"},)"
                  R"("instance_tracking":{"oci_instance_ocid":"ocid1.instance.oc1.phx.abcd"},)")},
        {"oci image with < &",
         {"--mode", "oci-escape"},
         WithTime(R"({"provider":"oci","listing_legitimacy":{"oci_image_ocid":"ocid1.image.oc1\u003cx\u003e\u0026y"},)"
                  R"("instance_tracking":{"oci_instance_ocid":"ocid1.instance.oc1.phx.abcd"},)")},
        {"no cloud", {"--mode", "status204"}, WithTime(R"({"provider":"none",)")},
    };
    for (const auto& c : cases) {
        // Each row starts its own service, so the modes and recorded requests of different rows
        // cannot mix.
        FakeIMDS fake(c.args);
        ASSERT_TRUE(fake.Ok()) << c.name;
        EXPECT_EQ(CollectFrom(fake), c.want) << c.name;
    }
}

// What each cloud's request must look like, in the order they are tried.
struct Expected {
    const char* method;
    const char* path;
    Headers headers;  // exactly these, beside Host
};

void ExpectRequests(const FakeIMDS& fake, const std::vector<Expected>& want) {
    auto got = fake.Requests();
    // Must come before the loop, which indexes got by the length of want. A mismatch leaves only
    // this helper, and the calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].method, want[i].method) << i;
        EXPECT_EQ(got[i].path, want[i].path) << i;
        Headers names = want[i].headers;
        // Host is expected first, so the headers named in an Expected entry begin at index 1. The
        // comparison covers order as well as names, and an extra header fails it.
        names.insert(names.begin(), "Host");
        EXPECT_EQ(got[i].HeaderNames(), names) << got[i].path;
    }
}

// AWS takes two requests, a PUT for a token and then a GET that carries it, while the other clouds
// are asked once. A refused token therefore means that kDocument is missing from the expected
// list.
const Expected kToken{"PUT", "/latest/api/token", {"X-aws-ec2-metadata-token-ttl-seconds"}};
const Expected kDocument{"GET", "/latest/dynamic/instance-identity/document", {"X-aws-ec2-metadata-token"}};
const Expected kAzure{"GET", "/metadata/instance?api-version=2021-02-01", {"Metadata"}};
const Expected kGCP{"GET", "/computeMetadata/v1/?alt=json", {"Metadata-Flavor"}};
const Expected kOCI{"GET", "/opc/v2/instance/", {"Authorization"}};

// Even other success codes count as a refusal: a 201 to the token request moves on to Azure just
// as a 204 does.
TEST(ImdsCollect, StatusesOtherThan200MoveOnToTheNextCloud) {
    for (const char* mode : {"status201", "status204"}) {
        FakeIMDS fake({"--mode", mode});
        ASSERT_TRUE(fake.Ok());
        EXPECT_EQ(CollectFrom(fake), WithTime(R"({"provider":"none",)")) << mode;
        // Only the named headers go out: no user agent, no telemetry, no credentials.
        ExpectRequests(fake, {kToken, kAzure, kGCP, kOCI});
        auto reqs = fake.Requests();
        // Index 0 is Host, so index 1 is the one header specific to each cloud. Here it is the
        // token lifetime in seconds, 21600 being six hours.
        EXPECT_EQ(reqs[0].headers[1].second, "21600");
        EXPECT_EQ(reqs[1].headers[1].second, "true");
        EXPECT_EQ(reqs[2].headers[1].second, "Google");
        EXPECT_EQ(reqs[3].headers[1].second, "Bearer Oracle");
    }
}

// All four clouds would answer, but the two AWS requests are the only ones allowed to go out.
TEST(ImdsCollect, StopsAtTheFirstCloudThatAnswers) {
    FakeIMDS fake({"--mode", "aws,azure,gcp,oci"});
    ASSERT_TRUE(fake.Ok());
    EXPECT_NE(CollectFrom(fake).find(R"("provider":"aws")"), std::string::npos);
    ExpectRequests(fake, {kToken, kDocument});
}

TEST(ImdsCollect, FailingDocumentAfterAGoodTokenTriesAzureNext) {
    FakeIMDS fake({"--mode", "aws-token-then-fail,azure"});
    ASSERT_TRUE(fake.Ok());
    EXPECT_NE(CollectFrom(fake).find(R"("provider":"azure")"), std::string::npos);
    ExpectRequests(fake, {kToken, kDocument, kAzure});
    // The token handed out by the first request has to come back unchanged in the second.
    EXPECT_EQ(fake.Requests()[1].headers[1].second, "AQAEAFakeToken-0123456789_abcdef==");
}

// Calls the collectors one by one, because Collect hides their errors and reports the provider as
// none when all of them fail.
TEST(ImdsCollect, CollectorErrorsSayWhichCloudFailed) {
    FakeIMDS fake({"--mode", "aws-token-then-fail"});
    ASSERT_TRUE(fake.Ok());
    // Each collector gets its own deadline: one shared across the four calls and
    // the second service's start ran out on a loaded machine.
    const auto ctx = [] { return imds::Context::WithTimeout(std::chrono::seconds(5)); };
    const auto ep = fake.AllClouds();
    auto aws = imds::collectAWS(ctx(), ep);
    ASSERT_FALSE(aws.has_value());
    // Once a token was granted the message no longer says "not running on AWS"; that wording
    // belongs to a failed token request, checked at the end of this test.
    EXPECT_EQ(aws.error().Message(),
              "failed to get AWS identity document: failed to get identity document: status 500");
    auto azure = imds::collectAzure(ctx(), ep);
    ASSERT_FALSE(azure.has_value());
    EXPECT_EQ(azure.error().Message(), "not running on Azure: failed to get metadata: status 404");
    auto gcp = imds::collectGCP(ctx(), ep);
    ASSERT_FALSE(gcp.has_value());
    EXPECT_EQ(gcp.error().Message(), "not running on GCP: failed to get metadata: status 404");
    auto oci = imds::collectOCI(ctx(), ep);
    ASSERT_FALSE(oci.has_value());
    EXPECT_EQ(oci.error().Message(), "not running on OCI: failed to get metadata: status 404");

    // A second service is needed because the first one grants the token, so it cannot show the
    // failure of the token step.
    FakeIMDS noToken({"--mode", "status201"});
    ASSERT_TRUE(noToken.Ok());
    auto aws2 = imds::collectAWS(ctx(), noToken.AllClouds());
    ASSERT_FALSE(aws2.has_value());
    EXPECT_EQ(aws2.error().Message(), "not running on AWS: failed to get token: status 201");
}

TEST(ImdsCollect, ExpiredDeadlineFailsWithoutARequest) {
    FakeIMDS fake({"--mode", "aws,azure,gcp,oci"});
    ASSERT_TRUE(fake.Ok());
    // The deadline is already one millisecond in the past when Collect starts.
    const imds::Context expired(imds::Context::Clock::now() - std::chrono::milliseconds(1));
    auto text = imds::Collect(expired, fake.AllClouds(), imdstest::FixedTime);
    // Running out of time is not an error for Collect: it still returns a valid document, with no
    // cloud found.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, WithTime(R"({"provider":"none",)"));
    EXPECT_TRUE(fake.Requests().empty());
}

// A service that accepts every connection and never answers: AWS and Azure
// each use up their 2 seconds, GCP the last second, OCI is not tried.
TEST(ImdsCollect, SilentServiceEndsWithinTheDeadline) {
    FakeIMDS fake({"--mode", "blackhole"});
    ASSERT_TRUE(fake.Ok());
    // The steady clock is used because a change of the system time during the wait would falsify
    // the measured span.
    const auto start = std::chrono::steady_clock::now();
    auto text =
        imds::Collect(imds::Context::WithTimeout(std::chrono::seconds(5)), fake.AllClouds(), imdstest::FixedTime);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, WithTime(R"({"provider":"none",)"));
    // The waits add up to 2 + 2 + 1 = 5 seconds; the bound leaves 200 ms of slack. A much shorter
    // run would mean that the service had not kept the collectors waiting.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4800));
    // The shared deadline, not a clock reading, shows in what was asked: with
    // a deadline per collector OCI would be tried as well.
    ExpectRequests(fake, {kToken, kAzure, kGCP});
}

}  // namespace

/*
 * Checks the text form of collected data: the RFC 3339 time and the JSON document that contains
 * it. The tests fill a Data record by hand, encode it and compare the complete output, so member
 * order, omitted members and escaping all count. Encode depends on the time formatter, and a time
 * that cannot be written makes the whole encoding fail. Most records use a fixed time to keep
 * their output constant.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "imds/fixtures.hpp"
#include "imds/imds.hpp"

namespace {

using namespace std::chrono;

// The instant is in UTC and the offset is kept beside it; adding the two is left to the formatter.
// Nanos is the fraction beyond the whole second.
imds::LocalTime At(sys_seconds instant, seconds offset, nanoseconds nanos = nanoseconds(0)) {
    imds::LocalTime t;
    t.Seconds = instant;
    t.Nanos = nanos;
    t.UTCOffset = offset;
    return t;
}

struct TimeCase {
    const char* name;
    imds::LocalTime time;
    const char* want;
};

TEST(ImdsRFC3339, FormatsLocalTimeWithOffsetAndShortestFraction) {
    const sys_days day = sys_days{year{2024} / 3 / 1};
    // The offset shifts the printed clock and may change the date: 01:00 UTC at -3 hours is 22:00
    // on the day before, February 29 in the leap year 2024. Fractions lose trailing zeros only, so
    // 120000 microseconds print as .12 while one nanosecond keeps all nine digits.
    const TimeCase cases[] = {
        {"zero offset is Z", At(day + hours(1), seconds(0)), "2024-03-01T01:00:00Z"},
        {"positive half-hour offset", At(day + hours(1), hours(5) + minutes(30)), "2024-03-01T06:30:00+05:30"},
        {"negative offset back over a leap day", At(day + hours(1), -hours(3)), "2024-02-29T22:00:00-03:00"},
        {"half second", At(day, seconds(0), milliseconds(500)), "2024-03-01T00:00:00.5Z"},
        {"nine digits", At(day, seconds(0), nanoseconds(123456789)), "2024-03-01T00:00:00.123456789Z"},
        {"trailing zeros dropped", At(day, seconds(0), microseconds(120000)), "2024-03-01T00:00:00.12Z"},
        {"leading zeros kept", At(day, seconds(0), nanoseconds(1)), "2024-03-01T00:00:00.000000001Z"},
        {"before 1970", At(sys_days{year{1969} / 12 / 31} + hours(23) + seconds(59), seconds(0)),
         "1969-12-31T23:00:59Z"},
        {"four-digit year", At(sys_days{year{999} / 1 / 2}, seconds(0)), "0999-01-02T00:00:00Z"},
        {"last second of year 9999",
         At(sys_days{year{9999} / 12 / 31} + hours(23) + minutes(59) + seconds(59), seconds(0), nanoseconds(999999999)),
         "9999-12-31T23:59:59.999999999Z"},
    };
    for (const auto& c : cases) {
        auto got = imds::FormatRFC3339(c.time);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

TEST(ImdsRFC3339, RejectsWhatRFC3339CannotHold) {
    // Years have exactly four digits in this format, so 10000 and negative years are refused, and
    // so is an offset of a full 24 hours.
    EXPECT_FALSE(imds::FormatRFC3339(At(sys_days{year{10000} / 1 / 1}, seconds(0))).has_value());
    EXPECT_FALSE(imds::FormatRFC3339(At(sys_days{year{-1} / 12 / 31}, seconds(0))).has_value());
    EXPECT_FALSE(imds::FormatRFC3339(At(sys_days{year{2024} / 1 / 1}, hours(24))).has_value());
    // An offset can push the local reading over the edge of the range.
    EXPECT_FALSE(imds::FormatRFC3339(At(sys_days{year{9999} / 12 / 31} + hours(23), hours(2))).has_value());
    // Encode passes the failure on instead of writing a bad document.
    imds::Data d;
    // The provider is valid, so the time is the only reason for Encode to fail.
    d.Provider = "none";
    d.CollectionTime = At(sys_days{year{10000} / 1 / 1}, seconds(0));
    EXPECT_FALSE(imds::Encode(d).has_value());
}

// Despite the name it does not end the test: a failure is recorded and an empty string returned,
// which then fails the caller's comparison.
std::string EncodeOrDie(const imds::Data& d) {
    auto got = imds::Encode(d);
    EXPECT_TRUE(got.has_value()) << got.error().Message();
    return got.value_or("");
}

// The optional records are never set, so their keys must be missing altogether and not appear as
// null or {}.
TEST(ImdsEncode, NoneRecordHasExactlyProviderAndTime) {
    imds::Data d;
    d.Provider = imds::kProviderNone;
    d.CollectionTime = imdstest::FixedTime();
    EXPECT_EQ(EncodeOrDie(d), R"({"provider":"none","collection_time":"2024-03-05T06:07:08.5+01:00"})");
}

// Mixes members of all clouds in one record, which fixes their relative order in the output.
TEST(ImdsEncode, EveryMemberInDeclaredOrder) {
    imds::Data d;
    d.Provider = "x";
    auto& l = d.ListingLegitimacy.emplace();
    l.MarketplaceProductCodes = {"c1", "c2"};
    // These initialisers go by position. The plan puts its publisher last and the image reference
    // puts it first, and the JSON follows the same orders.
    l.AzurePlan = imds::AzurePlan{"n", "p", "pub"};
    l.AzureImageReference = imds::AzureImageRef{"pub", "off", "sku", "ver"};
    l.GCPLicenses = {"l1"};
    l.OCIImageOCID = "img";
    d.InstanceTracking = imds::InstanceTracking{"i-aws", "vm", "123", "ocid"};
    d.CollectionTime = imdstest::FixedTime();
    EXPECT_EQ(EncodeOrDie(d),
              R"({"provider":"x","listing_legitimacy":{"marketplace_product_codes":["c1","c2"],)"
              R"("azure_plan":{"name":"n","product":"p","publisher":"pub"},)"
              R"("azure_image_reference":{"publisher":"pub","offer":"off","sku":"sku","version":"ver"},)"
              R"("gcp_licenses":["l1"],"oci_image_ocid":"img"},)"
              R"("instance_tracking":{"aws_instance_id":"i-aws","azure_vm_id":"vm","gcp_instance_id":"123",)"
              R"("oci_instance_ocid":"ocid"},"collection_time":"2024-03-05T06:07:08.5+01:00"})");
}

TEST(ImdsEncode, PresentButEmptyRecordsAreEmptyObjectsAndEmptyMembersAreLeftOut) {
    imds::Data d;
    d.Provider = "azure";
    auto& l = d.ListingLegitimacy.emplace();
    // An engaged but empty plan is written as {}, whereas an unset one would be left out. The same
    // holds for InstanceTracking below.
    l.AzurePlan.emplace();
    // Empty strings inside a record are dropped one by one, leaving just the offer.
    l.AzureImageReference = imds::AzureImageRef{"", "off", "", ""};
    l.MarketplaceProductCodes = {};  // an empty list is left out like an absent one
    d.InstanceTracking.emplace();
    d.CollectionTime = imdstest::FixedTime();
    EXPECT_EQ(EncodeOrDie(d), R"({"provider":"azure","listing_legitimacy":{"azure_plan":{},)"
                              R"("azure_image_reference":{"offer":"off"}},"instance_tracking":{},)"
                              R"("collection_time":"2024-03-05T06:07:08.5+01:00"})");
}

TEST(ImdsEncode, EscapesHTMLAndScriptSensitiveCharacters) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f", 2) + std::string(1, '\0'), R"("\u0001\u001f\u0000")"},
        {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"bad\xff\xc3(", R"("bad\ufffd\ufffd(")"},
        {"\x7f", "\"\x7f\""},
    };
    for (const auto& c : cases) {
        imds::Data d;
        // Provider serves as the carrier because any string is accepted in it, so the escaped text
        // appears right at the start of the document.
        d.Provider = c.in;
        d.CollectionTime = imdstest::FixedTime();
        EXPECT_EQ(EncodeOrDie(d),
                  R"({"provider":)" + c.want + R"(,"collection_time":")" + imdstest::kFixedTimeText + R"("})")
            << c.in;
    }
}

}  // namespace

#pragma once
// Cloud instance telemetry: a few facts read from the instance metadata
// service of the cloud the host runs on (AWS, Azure, GCP, OCI), encoded as the
// compact JSON document sent in the X-IMDS-Data header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace imds {

// One of "aws", "azure", "gcp", "oci", "none".
using CloudProvider = std::string;
inline constexpr const char* kProviderAWS = "aws";
inline constexpr const char* kProviderAzure = "azure";
inline constexpr const char* kProviderGCP = "gcp";
inline constexpr const char* kProviderOCI = "oci";
inline constexpr const char* kProviderNone = "none";

struct AzurePlan {
    std::string Name;
    std::string Product;
    std::string Publisher;
};

struct AzureImageRef {
    std::string Publisher;
    std::string Offer;
    std::string SKU;
    std::string Version;
};

struct ListingLegitimacy {
    std::vector<std::string> MarketplaceProductCodes;
    std::optional<imds::AzurePlan> AzurePlan;
    std::optional<AzureImageRef> AzureImageReference;
    std::vector<std::string> GCPLicenses;
    std::string OCIImageOCID;
};

struct InstanceTracking {
    std::string AWSInstanceID;
    std::string AzureVMID;
    std::string GCPInstanceID;
    std::string OCIInstanceOCID;
};

// A point in time together with the UTC offset of the zone it was read in.
// Whole seconds and nanoseconds apart, so that any year can be held.
struct LocalTime {
    std::chrono::sys_seconds Seconds;
    std::chrono::nanoseconds Nanos{0};  // 0 to 999999999
    std::chrono::seconds UTCOffset{0};
};

struct Data {
    CloudProvider Provider;
    std::optional<imds::ListingLegitimacy> ListingLegitimacy;
    std::optional<imds::InstanceTracking> InstanceTracking;
    LocalTime CollectionTime;
};

// The deadline shared by every request of one collection. Once it has passed,
// whatever is left to do fails at once.
class Context {
public:
    using Clock = common::Clock;
    explicit Context(common::Deadline deadline) : deadline_(deadline) {}
    static Context WithTimeout(std::chrono::milliseconds timeout) { return Context(Clock::now() + timeout); }
    common::Deadline Deadline() const { return deadline_; }
    // Time left, never negative.
    std::chrono::milliseconds Remaining() const { return common::Remaining(deadline_); }
    bool Expired() const { return Remaining() <= std::chrono::milliseconds(0); }

private:
    common::Deadline deadline_;
};

// Base URLs (scheme and authority, no trailing slash) of the metadata
// services. Production code always uses the defaults; tests pass their own.
struct Endpoints {
    std::string AWS = "http://169.254.169.254";
    std::string Azure = "http://169.254.169.254";
    std::string GCP = "http://metadata.google.internal";
    std::string OCI = "http://169.254.169.254";
};

// Reads the clock; the default is the system clock in the local time zone.
using TimeSource = std::function<LocalTime()>;
LocalTime LocalNow();

// Tries AWS, Azure, GCP and OCI in that order, one after another, and returns
// the encoded record of the first that answers, or of provider "none" when
// none does. Fails only when the record cannot be encoded.
common::Result<std::string> Collect(const Context& ctx, const Endpoints& endpoints = {},
                                    const TimeSource& now = LocalNow);

// Probes the metadata services once per process (late callers wait) and
// stores the result as the service client's X-IMDS-Data value.
void CollectAndSetIMDS();

// The compact JSON text of the record (the X-IMDS-Data value).
common::Result<std::string> Encode(const Data& data);

// "2006-01-02T15:04:05.999999999Z07:00": fraction without trailing zeros, "Z"
// for a zero offset. Fails for years outside 0..9999 and offsets of a day or more.
common::Result<std::string> FormatRFC3339(const LocalTime& t);

}  // namespace imds

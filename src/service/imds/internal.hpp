#pragma once
// The pieces of one collection: the documents each metadata service answers
// with, their decoding, the requests that fetch them and the per-cloud
// collectors. Declared here so that the tests can drive each one.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "imds/imds.hpp"

namespace imds {

struct awsIdentityDocument {
    std::string InstanceID;
    std::vector<std::string> MarketplaceProductCodes;
};

struct azureCompute {
    std::string SubscriptionID;
    std::string VMID;
    std::string Location;
    std::string Zone;
    std::string VMSize;
    std::optional<imds::AzurePlan> Plan;
    std::optional<AzureImageRef> ImageReference;
};

struct azureMetadata {
    azureCompute Compute;
};

struct gcpLicense {
    std::string ID;
};

struct gcpInstance {
    std::string ID;  // the number's decimal text exactly as it arrived
    std::string MachineType;
    std::string Zone;
    std::vector<gcpLicense> Licenses;
};

struct gcpProject {
    std::string ProjectID;
    std::string NumericProjectID;  // the number's decimal text exactly as it arrived
};

struct gcpMetadata {
    gcpInstance Instance;
    gcpProject Project;
};

struct ociMetadata {
    std::string ID;
    std::string CompartmentID;
    std::string Region;
    std::string Shape;
    std::string Image;
    std::string AvailabilityDomain;
};

// Decoding of the answers. Members not listed above are ignored; a listed
// member of the wrong JSON type fails the decoding, null counts as absent.
common::Result<awsIdentityDocument> DecodeAWSIdentityDocument(std::string_view body);
common::Result<azureMetadata> DecodeAzureMetadata(std::string_view body);
common::Result<gcpMetadata> DecodeGCPMetadata(std::string_view body);
common::Result<ociMetadata> DecodeOCIMetadata(std::string_view body);

// The limit of one metadata request (connect, send, headers and body).
inline constexpr std::chrono::seconds kRequestTimeLimit{2};

// The HTTP client of one collector: a direct connection (no proxy, no
// redirects, no reused connection) to one metadata service, every request
// limited to 2 seconds and to what is left of the context.
class MetadataClient {
public:
    explicit MetadataClient(std::string baseURL) : baseURL_(std::move(baseURL)) {}
    struct Answer {
        int status = 0;
        std::string body;  // only read for status 200
    };
    // `target` is the path with its query.
    common::Result<Answer> Send(const Context& ctx, const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers) const;

private:
    std::string baseURL_;
};

common::Result<std::string> getAWSToken(const Context& ctx, const MetadataClient& http);
common::Result<awsIdentityDocument> getAWSIdentityDocument(const Context& ctx, const MetadataClient& http,
                                                           const std::string& token);
common::Result<azureMetadata> getAzureMetadata(const Context& ctx, const MetadataClient& http);
common::Result<gcpMetadata> getGCPMetadata(const Context& ctx, const MetadataClient& http);
common::Result<ociMetadata> getOCIMetadata(const Context& ctx, const MetadataClient& http);

common::Result<Data> collectAWS(const Context& ctx, const Endpoints& endpoints = {});
common::Result<Data> collectAzure(const Context& ctx, const Endpoints& endpoints = {});
common::Result<Data> collectGCP(const Context& ctx, const Endpoints& endpoints = {});
common::Result<Data> collectOCI(const Context& ctx, const Endpoints& endpoints = {});

}  // namespace imds

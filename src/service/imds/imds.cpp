// One collection: the requests to each metadata service, tried one cloud after
// another under one deadline.

#include "imds/imds.hpp"

#include <algorithm>
#include <ctime>
#include <string>

#include "client/http.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "imds/internal.hpp"
#include "text/escape.hpp"
#include "url/url.hpp"

namespace imds {

using common::Result;

// The seconds and nanoseconds come from one reading of the clock, and the zone offset is looked up
// for that same instant, so it fits the daylight saving time then in force.
LocalTime LocalNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    LocalTime t;
    t.Seconds = std::chrono::sys_seconds(std::chrono::seconds(ts.tv_sec));
    t.Nanos = std::chrono::nanoseconds(ts.tv_nsec);
    // Seconds east of UTC, such as 3600 for UTC+1. `Seconds` itself stays in UTC; FormatRFC3339
    // adds the offset.
    t.UTCOffset = std::chrono::seconds(local.tm_gmtoff);
    return t;
}

// Sends one request and returns its status and body. An answer with any status counts as success
// here, so each caller must check for 200 itself.
Result<MetadataClient::Answer> MetadataClient::Send(
    const Context& ctx, const std::string& method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers) const {
    const std::string address = baseURL_ + target;
    const std::chrono::milliseconds left = ctx.Remaining();
    // When the collection's time is used up, the request fails at once without being sent.
    if (left <= std::chrono::milliseconds(0))
        return common::Fail(method + " " + text::Quote(address) + ": context deadline exceeded");
    TRY_ASSIGN(auto parsed, url::Parse(address));

    client::Request req;
    req.method = method;
    req.url = std::move(parsed);
    for (const auto& [name, value] : headers) req.headers.Set(name, value);

    // One request may take no longer than its own limit, nor longer than what is left for the
    // whole collection.
    req.transfer.timeLimit = std::min<std::chrono::milliseconds>(kRequestTimeLimit, left);
    // A metadata service answers for the machine that asks it, so a request through a proxy could
    // describe the wrong host.
    req.transfer.useEnvironmentProxy = false;
    // A redirect is not followed but reported with its own status, which the callers refuse since
    // it is not 200.
    req.transfer.followRedirects = false;
    req.transfer.reuseConnections = false;

    Answer answer;
    client::BodySink sink;
    // The status is stored when the response starts, because the data callback needs it to decide
    // whether to keep the body.
    sink.start = [&answer](const client::Response& r) -> common::Status {
        answer.status = r.status;
        return {};
    };
    sink.data = [&answer](std::string_view chunk) -> common::Status {
        // Other statuses fail on the status alone; their bodies are not kept.
        if (answer.status != 200) return {};
        // The size is checked before the chunk is added, so a refused chunk never gets into the
        // body.
        TRY(client::CheckBodySize(answer.body.size(), chunk.size()));
        answer.body.append(chunk);
        return {};
    };
    TRY_ASSIGN(auto resp, client::Perform(req, &sink));
    answer.status = resp.status;
    return answer;
}

// The first of the two AWS steps: the body of this answer is the token that getAWSIdentityDocument
// sends back in a header. The requested lifetime of 21600 seconds is six hours.
Result<std::string> getAWSToken(const Context& ctx, const MetadataClient& http) {
    TRY_ASSIGN(auto a, http.Send(ctx, "PUT", "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}));
    if (a.status != 200) return common::Fail("failed to get token: status " + std::to_string(a.status));
    // The move is written out because `a.body` is a member, which a return statement would
    // otherwise copy.
    return std::move(a.body);
}

// Needs the token from getAWSToken, sent exactly as it was received.
Result<awsIdentityDocument> getAWSIdentityDocument(const Context& ctx, const MetadataClient& http,
                                                   const std::string& token) {
    TRY_ASSIGN(auto a, http.Send(ctx, "GET", "/latest/dynamic/instance-identity/document",
                                 {{"X-aws-ec2-metadata-token", token}}));
    if (a.status != 200) return common::Fail("failed to get identity document: status " + std::to_string(a.status));
    return DecodeAWSIdentityDocument(a.body);
}

// Azure's service refuses requests without the Metadata header. The version in the query fixes the
// form of the answer that DecodeAzureMetadata reads.
Result<azureMetadata> getAzureMetadata(const Context& ctx, const MetadataClient& http) {
    TRY_ASSIGN(auto a, http.Send(ctx, "GET", "/metadata/instance?api-version=2021-02-01", {{"Metadata", "true"}}));
    if (a.status != 200) return common::Fail("failed to get metadata: status " + std::to_string(a.status));
    return DecodeAzureMetadata(a.body);
}

// Google's service requires this header. The decoder wants both the instance and the project from
// the one answer, so the path stays at their common root.
Result<gcpMetadata> getGCPMetadata(const Context& ctx, const MetadataClient& http) {
    TRY_ASSIGN(auto a, http.Send(ctx, "GET", "/computeMetadata/v1/?alt=json", {{"Metadata-Flavor", "Google"}}));
    if (a.status != 200) return common::Fail("failed to get metadata: status " + std::to_string(a.status));
    return DecodeGCPMetadata(a.body);
}

// The Authorization value is a fixed text that version 2 of this service expects from every
// caller, not a secret.
Result<ociMetadata> getOCIMetadata(const Context& ctx, const MetadataClient& http) {
    TRY_ASSIGN(auto a, http.Send(ctx, "GET", "/opc/v2/instance/", {{"Authorization", "Bearer Oracle"}}));
    if (a.status != 200) return common::Fail("failed to get metadata: status " + std::to_string(a.status));
    return DecodeOCIMetadata(a.body);
}

// A failed token request is taken to mean that this is not AWS; a failure after it gets a
// different message. Collect treats both alike and goes on to the next cloud.
Result<Data> collectAWS(const Context& ctx, const Endpoints& endpoints) {
    MetadataClient http(endpoints.AWS);
    auto token = getAWSToken(ctx, http);
    if (!token) return common::Wrapf("not running on AWS: ", token.error());
    auto doc = getAWSIdentityDocument(ctx, http, *token);
    if (!doc) return common::Wrapf("failed to get AWS identity document: ", doc.error());
    Data d;
    d.Provider = kProviderAWS;
    // The listing is set even when there are no product codes; Encode then writes it as {}.
    d.ListingLegitimacy.emplace().MarketplaceProductCodes = std::move(doc->MarketplaceProductCodes);
    d.InstanceTracking.emplace().AWSInstanceID = std::move(doc->InstanceID);
    return d;
}

Result<Data> collectAzure(const Context& ctx, const Endpoints& endpoints) {
    MetadataClient http(endpoints.Azure);
    auto doc = getAzureMetadata(ctx, http);
    if (!doc) return common::Wrapf("not running on Azure: ", doc.error());
    azureCompute& c = doc->Compute;
    Data d;
    d.Provider = kProviderAzure;
    auto& listing = d.ListingLegitimacy.emplace();
    // A missing plan or image reference is replaced by an empty one, so both members appear in the
    // document for every Azure host, as {} if need be.
    listing.AzurePlan = c.Plan.value_or(AzurePlan{});
    listing.AzureImageReference = c.ImageReference.value_or(AzureImageRef{});
    d.InstanceTracking.emplace().AzureVMID = std::move(c.VMID);
    return d;
}

Result<Data> collectGCP(const Context& ctx, const Endpoints& endpoints) {
    MetadataClient http(endpoints.GCP);
    auto doc = getGCPMetadata(ctx, http);
    if (!doc) return common::Wrapf("not running on GCP: ", doc.error());
    Data d;
    d.Provider = kProviderGCP;
    auto& listing = d.ListingLegitimacy.emplace();
    // Keeps the licenses in the order of the answer and reduces each to its id.
    for (auto& lic : doc->Instance.Licenses) listing.GCPLicenses.push_back(std::move(lic.ID));
    d.InstanceTracking.emplace().GCPInstanceID = std::move(doc->Instance.ID);
    return d;
}

// One request is enough here: the image goes to the listing and the instance id to the tracking.
Result<Data> collectOCI(const Context& ctx, const Endpoints& endpoints) {
    MetadataClient http(endpoints.OCI);
    auto doc = getOCIMetadata(ctx, http);
    if (!doc) return common::Wrapf("not running on OCI: ", doc.error());
    Data d;
    d.Provider = kProviderOCI;
    d.ListingLegitimacy.emplace().OCIImageOCID = std::move(doc->Image);
    d.InstanceTracking.emplace().OCIInstanceOCID = std::move(doc->ID);
    return d;
}

// The first collector that succeeds decides the provider, and the rest are not asked. They run one
// after another on the same context, so a slow failure leaves less time for the later ones.
// Finding no cloud is a result, not an error.
Result<std::string> Collect(const Context& ctx, const Endpoints& endpoints, const TimeSource& now) {
    using Collector = Result<Data> (*)(const Context&, const Endpoints&);
    static constexpr Collector kCollectors[] = {collectAWS, collectAzure, collectGCP, collectOCI};
    for (Collector collect : kCollectors) {
        auto data = collect(ctx, endpoints);
        if (!data) continue;  // this cloud did not answer; the reason is of no use
        // The collectors leave the time unset; it is read once the answers are in, just before
        // encoding.
        data->CollectionTime = now();
        // An encoding error is returned as it is; the next cloud is not tried.
        return Encode(*data);
    }
    // Neither listing nor tracking is set, so the document holds only the provider and the
    // collection time.
    Data none;
    none.Provider = kProviderNone;
    none.CollectionTime = now();
    return Encode(none);
}

}  // namespace imds

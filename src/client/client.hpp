#pragma once
// The service client: requests with the standard headers, error statuses
// turned into error values, retries with exponential back-off, and reads of
// JSON or text from service paths resolved against the stored server.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/http.hpp"
#include "common/error.hpp"
#include "hostinfo/hostinfo.hpp"

namespace client {

using common::Result;
using common::Status;

// "quarn-client/1.1 " followed by the build's version.
const std::string& UserAgent();

// The cloud telemetry text sent as X-IMDS-Data (empty: no header).
void SetIMDSData(std::string value);
std::string getIMDSData();

// A request with User-Agent (and X-IMDS-Data when collected); nothing else.
// Fails with "failed to make HTTP GET Request: %w" for a malformed URL.
Result<Request> NewRequest(std::string_view method, std::string_view url, FileBody body = {});

class API {
public:
    virtual ~API() = default;
    // One exchange. A status outside 200-299 becomes an error (marked
    // permanent below 500); the body of a successful response goes to `sink`.
    virtual Result<Response> DoRequest(Request& req, BodySink* sink) = 0;
    // DoRequest with the back-off retry of server failures (GET and HEAD).
    virtual Result<Response> DoRequestWithRetry(Request& req, BodySink* sink) = 0;
    virtual Result<hostinfo::HostData> GetHostInfo() = 0;
    // GET of a service path with the stored server and credentials, decoded as
    // one JSON value (a literal null gives a null value).
    virtual Result<nlohmann::json> GetJSONObject(const std::string& path) = 0;
    virtual Result<nlohmann::json> GetJSONObjectWithRequest(Request& req) = 0;
    // GET of a service path as text/plain; the whole body.
    virtual Result<std::string> GetText(const std::string& path) = 0;
};

class Real : public API {
public:
    Result<Response> DoRequest(Request& req, BodySink* sink) override;
    Result<Response> DoRequestWithRetry(Request& req, BodySink* sink) override;
    Result<hostinfo::HostData> GetHostInfo() override;
    Result<nlohmann::json> GetJSONObject(const std::string& path) override;
    Result<nlohmann::json> GetJSONObjectWithRequest(Request& req) override;
    Result<std::string> GetText(const std::string& path) override;
};

// Decodes `path`'s JSON into a record with its FromJSON overload (api, httperror).
template <class T>
Status GetJSONObject(API& api, T& target, const std::string& path) {
    auto j = api.GetJSONObject(path);
    if (!j) return std::unexpected(j.error());
    return FromJSON(*j, target);
}

}  // namespace client

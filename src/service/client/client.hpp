#pragma once
// The service client: requests with the standard headers, error statuses
// turned into error values, retries with exponential back-off, and reads of
// JSON or text from service paths resolved against the stored server.

#include <chrono>
#include <concepts>
#include <source_location>
#include <string>
#include <string_view>

// The forward header: a file that reads JSON values includes the library itself.
#include <nlohmann/json_fwd.hpp>

#include "client/http.hpp"
#include "clientconfig/clientconfig.hpp"
#include "common/error.hpp"
#include "common/output.hpp"
#include "hostinfo/hostinfo.hpp"
#include "retry/retry.hpp"
#include "url/url.hpp"

namespace client {

using common::Result;
using common::Status;

// "quarn-client/1.1 " followed by the build's version.
const std::string& UserAgent();

// The cloud telemetry text sent as X-IMDS-Data (empty: no header).
void SetIMDSData(std::string value);
std::string getIMDSData();

// The time limit of a small exchange (records, repository definitions, the
// register check, the size query): running out of it is a failure without a
// response. A streamed transfer (download chunks, uploads) clears it.
inline constexpr std::chrono::minutes kRequestTimeLimit{5};

// A request with User-Agent (and X-IMDS-Data when collected) and the time
// limit kRequestTimeLimit; nothing else.
// The URL text is parsed here, once; a malformed one fails with
// "failed to make HTTP GET Request: %w".
Result<Request> NewRequest(std::string_view method, std::string_view text, FileBody body = {});
// The same for a URL that is already parsed; nothing can fail.
Request NewRequest(std::string_view method, url::URL target, FileBody body = {});

// Writes "remote: %s\n" to `err` (the host's error stream) for every
// X-Client-Message value, in header order.
void readHeaderMessage(const Response& resp, const common::Sink& err);

// At most this much of a failed response's body is kept for its message; the
// rest is not read.
inline constexpr size_t kMaxErrorBody = 1 << 20;

// The error for a response outside 200-299 from its status, headers and (the
// first kMaxErrorBody bytes of its) body; marked permanent below 500, and
// with the fault of FaultOfStatus.
common::Error ResponseError(int status, const Headers& headers, std::string_view body);

// Where a response outside 200-299 puts the fault: 404 not found, 401 and
// 403 credentials, 407 the proxy, anything else the service.
common::Fault FaultOfStatus(int status);

// The request URL of a service path: scheme, user information and host of
// `server`, path and query of `path` (RFC 3986 reference resolution).
Result<url::URL> ResolveServiceURL(const std::string& server, const std::string& path);

// A GET of a service path with the configuration's server and credentials.
Result<Request> NewServiceRequest(const clientconfig::ClientConfig& cfg, const std::string& path);

class API;
// DoRequestWithRetry's loop over api.DoRequest under the given retry policy
// (the default Policy is the service's schedule); the trace names the caller.
Result<Response> DoRequestWithBackoff(API& api, Request& req, BodySink* sink, const retry::Policy& policy,
                                      std::source_location caller = std::source_location::current());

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
    // GetJSONObject's exchange, errors and body limit, with the body handed
    // undecoded to `sink` as it arrives, for a reader of its own (a catalogue
    // is read in bulk); `start` begins each attempt's body. This default
    // writes the decoded value again, for clients that have no body.
    virtual Status GetJSONStream(const std::string& path, BodySink& sink);
    // GET of a service path as text/plain; the whole body.
    virtual Result<std::string> GetText(const std::string& path) = 0;
};

// The client of one host: the server and credentials of service paths come
// from its configuration store (read afresh for each), its identity from its
// os-release file; the server's messages go to its error stream.
class Real : public API {
public:
    Real(clientconfig::Store config, std::string osRelease, common::Sink err)
        : config_(std::move(config)), osRelease_(std::move(osRelease)), err_(std::move(err)) {}

    Result<Response> DoRequest(Request& req, BodySink* sink) override;
    Result<Response> DoRequestWithRetry(Request& req, BodySink* sink) override;
    Result<hostinfo::HostData> GetHostInfo() override;
    Result<nlohmann::json> GetJSONObject(const std::string& path) override;
    Result<nlohmann::json> GetJSONObjectWithRequest(Request& req) override;
    Status GetJSONStream(const std::string& path, BodySink& sink) override;
    Result<std::string> GetText(const std::string& path) override;

private:
    clientconfig::Store config_;
    std::string osRelease_;
    common::Sink err_;
};

// Decodes `path`'s JSON into a record with its FromJSON overload (api, httperror).
// The client's type is a parameter so that the JSON value need be complete
// only where this is used.
template <class T, std::derived_from<API> Client>
Status GetJSONObject(Client& api, T& target, const std::string& path) {
    auto j = api.GetJSONObject(path);
    if (!j) return std::unexpected(j.error());
    auto read = FromJSON(*j, target);
    if (!read) return common::Fail(std::move(read.error().MarkFault(common::Fault::Server)));  // a bad answer
    return common::Ok();
}

}  // namespace client

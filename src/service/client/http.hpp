#pragma once
// HTTP exchanges on libcurl. One process-wide client: every thread keeps its
// own reused connection handle (libcurl forbids sharing a connection cache
// between threads that run at once), proxies come from the environment, TLS
// is verified against the system roots (plus SSL_CERT_FILE / SSL_CERT_DIR).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "url/url.hpp"

namespace client {

// Header names compare without regard to case; order is kept.
class Headers {
public:
    void Set(std::string name, std::string value);  // replaces every value
    void Add(std::string name, std::string value);  // appends a value
    void Del(std::string_view name);
    std::string Get(std::string_view name) const;  // first value or ""
    std::vector<std::string> Values(std::string_view name) const;
    bool Has(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& All() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// A request body read from an open file descriptor (streamed, never loaded whole).
struct FileBody {
    int fd = -1;
};

// How one request travels; a request carries its own.
struct TransferOptions {
    // The whole exchange, redirects included, ends after this; 0: no limit
    // (the low-speed and connect limits still end a stalled one).
    std::chrono::milliseconds timeLimit{0};
    bool useEnvironmentProxy = true;  // false: direct connection (metadata services)
    bool followRedirects = true;
    // Only 307 and 308, which send the same body again, are followed; any other
    // redirect fails the request, for a body that must arrive where it was sent.
    bool strictRedirects = false;
    bool reuseConnections = true;  // false: a fresh handle for this exchange
    // HTTP/1.1 even where the server offers HTTP/2: for bulk transfers that
    // run on connections of their own, where HTTP/2's framing only costs CPU.
    bool http1Only = false;
    // Once a stop is requested the exchange is abandoned where it stands, even
    // one that receives nothing (libcurl asks at least once a second).
    std::stop_token stop;
    // The most libcurl reads from the socket at once: more than its default
    // of 16 KiB, so that a bulk transfer costs far fewer system calls.
    size_t receiveBufferBytes = size_t{256} << 10;
};

struct Request {
    std::string method = "GET";
    url::URL url;  // parsed once, where the request is made
    Headers headers;
    FileBody body;               // fd < 0: no body
    int64_t contentLength = -1;  // declared length of the body
    TransferOptions transfer;
    // Sets "Authorization: Basic base64(user:pass)".
    void SetBasicAuth(std::string_view user, std::string_view pass);
};

struct Response {
    int status = 0;
    std::string statusText;  // "404 Not Found"
    Headers headers;
    int64_t contentLength = -1;  // from Content-Length, -1 when absent
    int httpMajor = 0;           // the protocol the answer came in: 1, 2 or 3
    std::string effectiveUrl;
    // Set when the answer is the proxy's refusal (407), not the server's: the
    // error text that says so.
    std::string proxyRefusal;
};

// Receives the body of a response as it arrives.
// - Perform calls `start` exactly once for every response it returns (also
//   when the body is empty or the method is HEAD), once the final headers are
//   known and before any `data`; bodies of redirects it follows never reach
//   the sink.
// - DoRequest passes on only successful (2xx) responses, so a sink sees
//   `start` once per successful exchange. A sink used with DoRequestWithRetry
//   must treat `start` as the beginning of a new body and drop anything it
//   kept from before (a sink may be handed to several attempts).
// - An error from either callback aborts the transfer and is returned by
//   Perform unchanged.
struct BodySink {
    std::function<common::Status(const Response&)> start;
    std::function<common::Status(std::string_view)> data;
};

// Whether a redirect from `from` to `to` takes the request's credentials
// (Authorization, cookies, URL user information) along: only to the same host
// or one of its sub-domains, on the same port, with the same scheme or one
// upgraded from http to https (where port 80 to 443 counts as the same port).
// Another port may be another service; a downgrade to http would expose them.
bool CredentialsFollow(const url::URL& from, const url::URL& to);

// Bodies read whole into memory (service records, repository definitions, the
// register answer, metadata documents) stop at this size: far above the largest
// real answer (a product list of about 20 MB), far below what hurts a host.
// Streamed bodies (download chunks, uploads) have no such limit.
inline constexpr size_t kMaxBodyBytes = size_t{64} << 20;

// Fails, naming the limit, when a body of `soFar` bytes grown by `more` would
// pass kMaxBodyBytes.
common::Status CheckBodySize(size_t soFar, size_t more);

// Sends the request and streams the body of the final response into `sink`
// (nullptr: the body is discarded). Returns the response head, or an error when
// no response came back (its text never shows a URL's password).
common::Result<Response> Perform(const Request& req, BodySink* sink);

// "content-type" -> "Content-Type" (names of other shapes are kept).
std::string CanonicalHeaderKey(std::string_view name);
// "Not Found" for 404; "" for an unknown code.
std::string StatusReason(int code);

}  // namespace client

#pragma once
// Internal to the HTTP layer: one hop of a redirect chain sent on a libcurl
// handle, with the callbacks that stream the request and response bodies.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "client/http.hpp"
#include "common/error.hpp"
#include "url/url.hpp"

namespace client {

struct Hop {
    std::string method;
    url::URL url;
    Headers headers;
    bool withBody = false;
};

// 301, 302, 303, 307 and 308.
bool IsRedirectStatus(int code);

// The error of a hop: method, the URL with its password masked, and the reason.
common::Error HopError(const Hop& hop, std::string_view reason);

// Where a failed transfer puts the fault, from libcurl's code, the status
// of a refused CONNECT (0: none) and whether a proxy carried it.
common::Fault FaultOfTransfer(CURLcode rc, long connectCode, bool viaProxy);

// Everything that one exchange (one hop of a redirect chain) shares with the
// libcurl callbacks.
struct Exchange {
    // request body
    int fd = -1;
    bool seekable = false;
    off_t bodyStart = 0;
    int64_t length = 0;
    int64_t sent = 0;
    int64_t fileSize = -1;  // >= 0: the body ends the file, which must keep this size
    std::optional<common::Error> readError;

    // response
    Response head;
    bool headComplete = false;  // the final head has been seen
    bool discardBody = false;   // a redirect that will be followed
    bool followRedirects = true;
    bool strictRedirects = false;  // only 307 and 308 are followed
    bool bodyReplayable = true;
    BodySink* sink = nullptr;
    bool started = false;
    std::optional<common::Error> sinkError;
    std::optional<std::string> pendingName;  // a header line may continue on the next
    std::string pendingValue;

    // Adds the header line gathered so far to the head.
    void FlushHeader();
    // The head is a redirect that this exchange follows.
    bool Follows() const;
    // Hands the final head to the sink; false (with sinkError) when it refuses.
    bool Start();
};

// Sends one hop. On success `ex.head` holds the response.
common::Status RunHop(CURL* h, const Hop& hop, Exchange& ex, std::chrono::milliseconds limit,
                      const TransferOptions& opts);

}  // namespace client

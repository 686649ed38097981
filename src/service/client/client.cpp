/*
 * Sends requests to the service and turns each answer into a value or an error carrying a fault
 * and a permanence mark. A service path is joined to the freshly loaded configuration, sent
 * through the retry loop, and each attempt runs DoRequest, which routes the body by status: to the
 * caller's sink on success, into a bounded buffer for the message otherwise. Bodies read for JSON
 * or text pass a size check before the sink behind it sees them. The telemetry text is the only
 * changeable state shared between threads here, and it is touched only under its lock.
 */
#include "client/client.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/strings.hpp"
#include "common/try.hpp"
#include "debug/debug.hpp"
#include "flags/version.hpp"
#include "httperror/httperror.hpp"
#include "jsonread/jsonread.hpp"
#include "text/escape.hpp"

namespace client {
namespace {

// The telemetry value: written once by the collector, read by every request
// builder, possibly on several threads.
std::shared_mutex g_imdsMutex;
std::string g_imdsData;

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// A body read as it arrives is often large (a catalogue) and read slower
// than the network sends it. Each read that frees room in the socket has the
// kernel send the peer's next data on this process's time, so fewer, larger
// reads do less of it: a 47 MiB list read 2 MiB at a time takes about 11 ms
// less on loopback than read 256 KiB at a time, and 3 ms less than 1 MiB at
// a time. Larger reads gain nothing more.
constexpr size_t kStreamReceiveBufferBytes = size_t{2} << 20;

// "map[Name:[v1 v2] ...]" with the names in sorted order.
std::string FormatHeaders(const Headers& headers) {
    // Names are made canonical before grouping, so spellings that differ only in case share one
    // entry, with their values in arrival order: b: 2, A: 1, a: 3 gives map[A:[1 3] B:[2]].
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto& [k, v] : headers.All())
        byName[text::EscapeControls(CanonicalHeaderKey(k), "")].push_back(text::EscapeControls(v, ""));
    std::string out = "map[";
    bool first = true;
    for (const auto& [k, vs] : byName) {
        if (!first) out += ' ';
        first = false;
        out += k + ":[" + common::Join(vs, " ") + "]";
    }
    return out + "]";
}

// Ends the transfer of an oversized error body. DoRequest recognises that case by its own flag,
// not by this error, so the text does not reach the caller.
const common::Error& CapReached() {
    static const common::Error e("error body limit reached");
    return e;
}

}  // namespace

const std::string& UserAgent() {
    static const std::string ua = std::string("quarn-client/1.1 ") + flags::Version;
    return ua;
}

void SetIMDSData(std::string value) {
    std::unique_lock lock(g_imdsMutex);
    g_imdsData = std::move(value);
}

// Returns a copy made under the lock; a reference would let a caller read the string while
// SetIMDSData replaces it.
std::string getIMDSData() {
    std::shared_lock lock(g_imdsMutex);
    return g_imdsData;
}

Result<Request> NewRequest(std::string_view method, std::string_view text, FileBody body) {
    auto parsed = url::Parse(text);
    if (!parsed) return common::Wrapf("failed to make HTTP GET Request: ", parsed.error());
    return NewRequest(method, std::move(*parsed), body);
}

// An empty method means GET. The time limit is only a starting value that a caller may change on
// the returned request before sending it.
Request NewRequest(std::string_view method, url::URL target, FileBody body) {
    Request req;
    req.method = method.empty() ? "GET" : std::string(method);
    req.url = std::move(target);
    req.body = body;
    req.transfer.timeLimit = kRequestTimeLimit;
    req.headers.Set("User-Agent", UserAgent());
    // The text is fetched once, so the emptiness test and the header use the same value even if
    // another thread sets a new one in between.
    if (std::string imds = getIMDSData(); !imds.empty()) req.headers.Set("X-IMDS-Data", imds);
    return req;
}

void readHeaderMessage(const Response& resp, const common::Sink& err) {
    for (const auto& msg : resp.headers.Values("X-Client-Message")) err("remote: " + text::ServerText(msg) + "\n");
}

// The decoded form is used only when the body parses, has the expected members and the
// Content-Type is exactly application/json; otherwise the trimmed body itself is quoted. A JSON
// body cut at kMaxErrorBody no longer parses and so is quoted too.
common::Error ResponseError(int status, const Headers& headers, std::string_view body) {
    std::string suffix;
    if (std::string id = headers.Get("Request-Id"); !id.empty()) suffix = " (request ID: " + text::ServerText(id) + ")";

    httperror::ErrorResponse decoded;
    bool ok = false;
    try {
        auto j = nlohmann::json::parse(body);
        ok = httperror::FromJSON(j, decoded).has_value();
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }

    std::string code = std::to_string(status);
    common::Error err;
    if (headers.Get("Content-Type") == "application/json" && ok) {
        err = common::Error("bad status code from server: " + code + ": " + text::ServerText(decoded.Error, "\n") +
                            ": " + text::ServerText(decoded.Message, "\n") + suffix);
    } else {
        err = common::Error("got error from server: " + code + ": " + text::ServerText(common::TrimSpace(body), "\n") +
                            suffix);
    }
    // The permanent mark is what stops the retry loop: 404 and also 429 end it at once, while 503
    // stays open to another attempt.
    if (status < 500) err.MarkPermanent();
    err.MarkFault(FaultOfStatus(status));
    return err;
}

// The fault is independent of permanence: 400 and 503 both give Server, yet only the 400 is marked
// permanent by ResponseError.
common::Fault FaultOfStatus(int status) {
    switch (status) {
        case 404:
            return common::Fault::NotFound;
        case 401:
        case 403:
            return common::Fault::Auth;
        case 407:
            return common::Fault::Proxy;
        default:
            return common::Fault::Server;
    }
}

Result<url::URL> ResolveServiceURL(const std::string& server, const std::string& path) {
    TRY_ASSIGN(auto base, url::Parse(server));
    TRY_ASSIGN(auto ref, url::Parse(path));
    return url::ResolveReference(base, ref);
}

Result<Request> NewServiceRequest(const clientconfig::ClientConfig& cfg, const std::string& path) {
    if (cfg.Server.empty()) return common::Fail("no server configured, please run 'quarn login'");
    TRY_ASSIGN(auto target, ResolveServiceURL(cfg.Server, path));
    Request req = NewRequest("GET", std::move(target));
    req.SetBasicAuth(cfg.UserName, cfg.UserToken);
    return req;
}

Result<Response> DoRequestWithBackoff(API& api, Request& req, BodySink* sink, const retry::Policy& policy,
                                      std::source_location caller) {
    // Every attempt uses the same request and sink, and goes through the virtual DoRequest, so any
    // API implementation gets the same loop.
    return retry::Run(policy, [&]() -> Result<Response> {
        auto resp = api.DoRequest(req, sink);
        if (resp) return resp;
        debug::Printf(debug::Format("Error making request: %s\n", caller), resp.error());
        return common::Wrapf("failed to make HTTP request: ", resp.error());
    });
}

// Runs one exchange through two callbacks that share the locals below by reference. The start
// callback settles whether the status is a success, and the data callback relies on that to choose
// where the bytes go.
Result<Response> Real::DoRequest(Request& req, BodySink* sink) {
    // The trace of the callbacks below is reported as this function's.
    const auto here = std::source_location::current();
    // Kept because Perform returns an error, not a response, when the data callback stops an
    // oversized error body; the status and headers are then taken from here.
    std::optional<Response> head;
    bool success = false;
    bool capped = false;
    std::string errorBody;
    size_t discarded = 0;

    BodySink relay;
    relay.start = [&](const Response& r) -> Status {
        head = r;
        success = IsSuccess(r.status);
        debug::Printf(debug::Format("Response status: %s\n", here), r.statusText);
        readHeaderMessage(r, err_);
        if (!success) return common::Ok();
        debug::Printf(debug::Format("Response headers: %s\n", here), FormatHeaders(r.headers));
        // The caller's sink is started for a success only, so it never sees an error body.
        if (sink != nullptr && sink->start) return sink->start(r);
        return common::Ok();
    };
    relay.data = [&](std::string_view chunk) -> Status {
        if (success && sink != nullptr && sink->data) return sink->data(chunk);
        if (success) {
            // A body nobody reads is still a body read whole: an endless one must end.
            TRY(CheckBodySize(discarded, chunk.size()));
            discarded += chunk.size();
            return common::Ok();
        }
        // Only a bounded prefix of an error body is kept; a larger one ends the transfer.
        size_t room = kMaxErrorBody - errorBody.size();
        errorBody.append(chunk.substr(0, room));
        if (chunk.size() > room) {
            capped = true;
            return common::Fail(CapReached());
        }
        return common::Ok();
    };

    auto resp = Perform(req, &relay);
    if (!resp) {
        // A transfer stopped by the cap still has a usable status and goes on to the error message
        // below. Any other failure here is marked permanent, which leaves statuses of 500 and
        // above as the failures open to a retry.
        if (!capped || !head)
            return common::Fail(common::Error::Wrap("failed to make HTTP request: ", resp.error()).MarkPermanent());
        resp = *head;
    }
    if (success) return resp;
    // Tested before the general case, so the refusal's own text and the Proxy fault replace what
    // the status and body would give.
    if (!resp->proxyRefusal.empty())
        return common::Fail(common::Error(resp->proxyRefusal).MarkPermanent().MarkFault(common::Fault::Proxy));
    return common::Fail(ResponseError(resp->status, resp->headers, errorBody));
}

Result<Response> Real::DoRequestWithRetry(Request& req, BodySink* sink) {
    return DoRequestWithBackoff(*this, req, sink, retry::Policy{});
}

Result<hostinfo::HostData> Real::GetHostInfo() { return hostinfo::GetHostInfo(osRelease_); }

Result<nlohmann::json> Real::GetJSONObject(const std::string& path) {
    TRY_ASSIGN(auto cfg, config_.Load());
    TRY_ASSIGN(auto req, NewServiceRequest(cfg, path));
    return GetJSONObjectWithRequest(req);
}

namespace {

// A body read into memory, passed on to `inner` under kMaxBodyBytes: a
// larger declared or received length ends the transfer.
class CappedSink {
public:
    explicit CappedSink(BodySink& inner) : inner_(inner) {}
    // The callbacks in sink_ capture this object's address; in a copy they would still count and
    // forward through the original.
    CappedSink(const CappedSink&) = delete;
    CappedSink& operator=(const CappedSink&) = delete;
    BodySink* Sink() { return &sink_; }

private:
    BodySink& inner_;
    size_t received_ = 0;  // of this attempt
    BodySink sink_{
        [this](const Response& r) -> Status {
            received_ = 0;
            // A length that is zero or negative is not checked here; the running count in the data
            // callback still limits such a body.
            if (r.contentLength > 0) TRY(CheckBodySize(0, static_cast<size_t>(r.contentLength)));
            // Called without a test, so the inner sink must have both callbacks set, unlike a sink
            // given straight to DoRequest.
            return inner_.start(r);
        },
        [this](std::string_view chunk) -> Status {
            // Checked before the chunk is counted or passed on, so the inner sink never receives
            // the chunk that breaks the limit.
            TRY(CheckBodySize(received_, chunk.size()));
            received_ += chunk.size();
            return inner_.data(chunk);
        },
    };
};

// Collects a whole body; a new attempt starts it afresh.
struct TextSink {
    std::string text;
    BodySink collect{
        [this](const Response& r) -> Status {
            text.clear();
            // CappedSink checks the declared length before it calls this, so the reservation
            // cannot exceed the body limit.
            if (r.contentLength > 0) text.reserve(static_cast<size_t>(r.contentLength));  // no doubling on the way
            return common::Ok();
        },
        [this](std::string_view chunk) -> Status {
            text.append(chunk);
            return common::Ok();
        },
    };
    // This is the sink to hand to a request, not collect, which has no limit of its own. Being
    // uncopyable, it also keeps TextSink from being copied, which the captured address in collect
    // needs.
    CappedSink capped{collect};
};

}  // namespace

Result<nlohmann::json> Real::GetJSONObjectWithRequest(Request& req) {
    // Changes the caller's request and keeps any Accept header already there, so sending the same
    // request twice through here adds a second one.
    req.headers.Add("Accept", "application/json");
    TextSink body;
    TRY(DoRequestWithRetry(req, body.capped.Sink()));
    auto value = jsonread::DecodeFirstValue(body.text);
    // An answer that arrived but does not decode counts as the service's fault.
    if (!value) return common::Fail(common::Error(value.error()).MarkFault(common::Fault::Server));
    return value;
}

// Imitates an exchange for the sink: a made-up 200 with the exact length, then the whole text as
// one chunk. The sink needs both callbacks set, and the chunk is valid only during the call.
Status API::GetJSONStream(const std::string& path, BodySink& sink) {
    TRY_ASSIGN(const auto j, GetJSONObject(path));
    const std::string text = j.dump();
    Response r;
    r.status = 200;
    r.contentLength = static_cast<int64_t>(text.size());
    TRY(sink.start(r));
    return sink.data(text);
}

Status Real::GetJSONStream(const std::string& path, BodySink& sink) {
    TRY_ASSIGN(auto cfg, config_.Load());
    TRY_ASSIGN(auto req, NewServiceRequest(cfg, path));
    req.headers.Add("Accept", "application/json");
    req.transfer.receiveBufferBytes = kStreamReceiveBufferBytes;
    // Holds only a reference to the caller's sink and must stay alive until the retries below have
    // ended.
    CappedSink capped(sink);
    TRY(DoRequestWithRetry(req, capped.Sink()));
    return common::Ok();
}

Result<std::string> Real::GetText(const std::string& path) {
    TRY_ASSIGN(auto cfg, config_.Load());
    TRY_ASSIGN(auto req, NewServiceRequest(cfg, path));
    req.headers.Add("Accept", "text/plain");
    TextSink body;
    TRY(DoRequestWithRetry(req, body.capped.Sink()));
    // The move is written out because a member of a local object is not moved on return by itself;
    // the whole body would be copied.
    return std::move(body.text);
}

}  // namespace client

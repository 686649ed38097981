// Perform: one request through its chain of redirects, on the calling
// thread's libcurl handle.

#include "client/http.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "client/handle.hpp"
#include "client/transfer.hpp"
#include "common/clock.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "text/escape.hpp"
#include "url/url.hpp"

namespace client {
namespace {

constexpr int kMaxRedirects = 10;

// True when `host` is `parent` or one of its sub-domains.
bool IsDomainOrSubdomain(std::string_view host, std::string_view parent) {
    std::string h = common::ToLower(host);
    std::string p = common::ToLower(parent);
    if (h == p) return true;
    if (!p.empty() && p.front() == '[') return false;  // IP literals have no sub-domains
    return h.size() > p.size() && common::HasSuffix(h, p) && h[h.size() - p.size() - 1] == '.';
}

// The port a URL reaches: the one given, else its scheme's default.
std::string EffectivePort(const url::URL& u) {
    if (!u.port.empty()) {
        size_t nonZero = u.port.find_first_not_of('0');
        return nonZero == std::string::npos ? "0" : u.port.substr(nonZero);
    }
    return u.scheme == "https" ? "443" : "80";
}

// The Authorization header from the URL's user information, when none is set.
void ApplyUserInfo(Hop& hop) {
    if (!hop.url.hasUserInfo || hop.headers.Has("Authorization")) return;
    Request tmp;
    tmp.SetBasicAuth(hop.url.Username(), hop.url.Password());
    hop.headers.Set("Authorization", tmp.headers.Get("Authorization"));
}

common::Result<Hop> NextHop(const Hop& cur, const Exchange& ex) {
    std::string location = ex.head.headers.Get("Location");
    auto ref = url::Parse(location);
    if (!ref) return common::Fail(HopError(cur, "failed to parse Location header: " + ref.error().Message()));
    Hop next;
    next.url = url::ResolveReference(cur.url, *ref);
    next.headers = cur.headers;
    next.method = cur.method;
    next.withBody = cur.withBody;
    int code = ex.head.status;
    if ((code == 301 || code == 302 || code == 303) && cur.method != "GET" && cur.method != "HEAD") {
        next.method = "GET";
    }
    if (code == 301 || code == 302 || code == 303) {
        next.withBody = false;
        next.headers.Del("Content-Type");
    }
    if (!CredentialsFollow(cur.url, next.url)) {
        for (const char* h : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) next.headers.Del(h);
    }
    ApplyUserInfo(next);
    return next;
}

// A redirect that the request's rule forbids following.
bool RefusedRedirect(const Exchange& ex) {
    int code = ex.head.status;
    return ex.followRedirects && ex.strictRedirects && IsRedirectStatus(code) && code != 307 && code != 308 &&
           ex.head.headers.Has("Location");
}

common::Status CheckTarget(const Hop& hop) {
    if (hop.url.scheme != "http" && hop.url.scheme != "https")
        return common::Fail(HopError(hop, "unsupported protocol scheme " + text::Quote(hop.url.scheme)));
    if (hop.url.host.empty()) return common::Fail(HopError(hop, "no Host in request URL"));
    return common::Ok();
}

// The request body's source and length in the exchange every hop starts from.
common::Status PrepareBody(const Request& req, const Hop& hop, Exchange& proto) {
    proto.fd = req.body.fd;
    off_t pos = lseek(req.body.fd, 0, SEEK_CUR);
    proto.seekable = pos >= 0;
    proto.bodyStart = pos >= 0 ? pos : 0;
    proto.length = req.contentLength;
    struct stat st {};
    const bool regular = proto.seekable && fstat(req.body.fd, &st) == 0 && S_ISREG(st.st_mode);
    if (proto.length < 0) {
        if (!regular) return common::Fail(HopError(hop, "request body of unknown length"));
        proto.length = st.st_size - proto.bodyStart;
    }
    // A body that runs to the end of a file must find the file the same size
    // when its last byte goes out.
    if (regular && proto.bodyStart + proto.length == st.st_size) proto.fileSize = st.st_size;
    proto.bodyReplayable = proto.seekable;
    return common::Ok();
}

}  // namespace

bool CredentialsFollow(const url::URL& from, const url::URL& to) {
    if (!IsDomainOrSubdomain(to.host, from.host)) return false;
    if (from.scheme == to.scheme) return EffectivePort(from) == EffectivePort(to);
    if (from.scheme != "http" || to.scheme != "https") return false;
    // An upgrade to https keeps the port, or moves from http's default to https's.
    return EffectivePort(from) == EffectivePort(to) || (EffectivePort(from) == "80" && EffectivePort(to) == "443");
}

common::Status CheckBodySize(size_t soFar, size_t more) {
    if (more <= kMaxBodyBytes && soFar <= kMaxBodyBytes - more) return common::Ok();
    return common::Fail(
        common::Error("response body exceeds the limit of " + std::to_string(kMaxBodyBytes >> 20) + " MiB")
            .MarkFault(common::Fault::Server));
}

common::Result<Response> Perform(const Request& req, BodySink* sink) {
    const TransferOptions& opts = req.transfer;
    Hop hop;
    hop.method = req.method.empty() ? "GET" : req.method;
    hop.url = req.url;
    hop.headers = req.headers;
    hop.withBody = req.body.fd >= 0;
    ApplyUserInfo(hop);

    Exchange proto;
    if (hop.withBody) TRY(PrepareBody(req, hop, proto));
    proto.followRedirects = opts.followRedirects;
    proto.strictRedirects = opts.strictRedirects;
    proto.sink = sink;

    HandleLease lease(opts.reuseConnections);
    CURL* h = lease.Get();
    if (h == nullptr) return common::Fail(HopError(hop, "cannot create an HTTP handle"));

    const common::Deadline deadline = common::Clock::now() + opts.timeLimit;
    for (int redirects = 0;; ++redirects) {
        TRY(CheckTarget(hop));
        // What is left of the limit; at least a moment, as 0 would mean none.
        std::chrono::milliseconds hopLimit{0};
        if (opts.timeLimit > std::chrono::milliseconds(0))
            hopLimit = std::max(common::Remaining(deadline), std::chrono::milliseconds(1));
        Exchange ex = proto;
        ex.bodyReplayable = proto.bodyReplayable || !hop.withBody;
        if (!hop.withBody) ex.length = 0;
        TRY(RunHop(h, hop, ex, hopLimit, opts));
        if (!ex.discardBody && RefusedRedirect(ex)) {
            return common::Fail(HopError(hop, "redirected with status " + ex.head.statusText +
                                                  ", which does not send the body again; not followed"));
        }
        if (!ex.discardBody) {
            // A sink that refuses the head leaves its reason in sinkError.
            if (!ex.started) (void)ex.Start();
            if (ex.sinkError) return common::Fail(*ex.sinkError);
            ex.head.effectiveUrl = url::Redact(hop.url.String());
            return ex.head;
        }
        if (redirects + 1 > kMaxRedirects) return common::Fail(HopError(hop, "stopped after 10 redirects"));
        TRY_ASSIGN(hop, NextHop(hop, ex));
    }
}

}  // namespace client

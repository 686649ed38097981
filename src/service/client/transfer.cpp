// One hop on a libcurl handle: the request as libcurl takes it, and the
// callbacks that read the request body and stream the response.

#include "client/transfer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "client/handle.hpp"
#include "client/proxy.hpp"
#include "common/strings.hpp"
#include "text/escape.hpp"
#include "text/percent.hpp"

namespace client {
namespace {

// The query as curl accepts it: the few bytes that it refuses are escaped,
// everything else goes out unchanged.
// What a query keeps as given on the wire: everything the URL parser accepts
// except the space, non-ASCII bytes and the characters no URL may hold raw.
// (Control characters never get here: the parser refuses them.)
constexpr text::ByteSet kWireQueryChars = text::kUnreserved | text::ByteSet("!#$%&'()*+,/:;=?@[]");

std::string WireQuery(std::string_view q) { return text::PercentEncode(q, kWireQueryChars); }

std::string WireURL(const url::URL& u) {
    url::URL w = u;
    w.hasUserInfo = false;
    w.userInfo.clear();
    w.hasFragment = false;
    w.fragment.clear();
    if (w.path.empty()) w.path = "/";
    w.rawQuery = WireQuery(u.rawQuery);
    return w.String(false);
}

void ParseStatusLine(std::string_view line, Response& r) {
    // "HTTP/1.1 404 Not Found" or "HTTP/2 200 "
    r = Response{};
    auto sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    int code = 0;
    size_t i = 0;
    while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
    std::string reason = text::ServerText(common::TrimSpace(rest.substr(i)));
    if (reason.empty()) reason = StatusReason(code);
    r.status = code;
    if (line.size() > 5 && line[5] >= '1' && line[5] <= '9') r.httpMajor = line[5] - '0';
    r.statusText = std::to_string(code) + (reason.empty() ? "" : " " + reason);
}

size_t OnHeader(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    size_t total = size * n;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (ex->headComplete) return total;  // trailers
    if (common::HasPrefix(line, "HTTP/")) {
        ParseStatusLine(line, ex->head);
        return total;
    }
    if (line.empty()) {
        ex->FlushHeader();
        // End of a head; informational heads (100 Continue, 103) are skipped.
        if (ex->head.status >= 200) {
            ex->headComplete = true;
            std::string cl = ex->head.headers.Get("Content-Length");
            if (!cl.empty() && cl.find_first_not_of("0123456789") == std::string::npos && cl.size() < 19)
                ex->head.contentLength = std::stoll(cl);
            ex->discardBody = ex->Follows();
        }
        return total;
    }
    if ((line[0] == ' ' || line[0] == '\t') && ex->pendingName) {
        ex->pendingValue += " ";
        ex->pendingValue += common::TrimSpace(line);
        return total;
    }
    ex->FlushHeader();
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return total;
    ex->pendingName = CanonicalHeaderKey(common::TrimSpace(line.substr(0, colon)));
    ex->pendingValue = std::string(common::TrimSpace(line.substr(colon + 1)));
    return total;
}

size_t OnData(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    size_t total = size * n;
    if (!ex->started && !ex->Start()) return 0;
    if (ex->discardBody || ex->sink == nullptr || !ex->sink->data) return total;
    if (auto st = ex->sink->data(std::string_view(data, total)); !st) {
        ex->sinkError = st.error();
        return 0;
    }
    return total;
}

// The error for a body file whose size is no longer the one declared.
std::optional<common::Error> FileChanged(const Exchange& ex) {
    struct stat st {};
    if (ex.fileSize < 0 || fstat(ex.fd, &st) != 0 || st.st_size == ex.fileSize) return std::nullopt;
    return common::Error("the file changed size while it was sent: " + std::to_string(ex.fileSize) +
                         " bytes declared, " + std::to_string(st.st_size) + " bytes now");
}

size_t OnRead(char* buf, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    int64_t want = std::min<int64_t>(static_cast<int64_t>(size * n), ex->length - ex->sent);
    if (want <= 0) return 0;
    for (;;) {
        ssize_t got = ex->seekable ? pread(ex->fd, buf, static_cast<size_t>(want), ex->bodyStart + ex->sent)
                                   : read(ex->fd, buf, static_cast<size_t>(want));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ex->readError = common::FailErrno("reading the request body: ", errno).error();
            return CURL_READFUNC_ABORT;
        }
        if (got == 0) {
            ex->readError = common::Error("request body is shorter than its declared length of " +
                                          std::to_string(ex->length) + " bytes");
            return CURL_READFUNC_ABORT;
        }
        ex->sent += got;
        // Checked before the last byte goes out, so the server never sees a
        // complete body of a file that changed meanwhile.
        if (ex->sent == ex->length) {
            ex->readError = FileChanged(*ex);
            if (ex->readError) return CURL_READFUNC_ABORT;
        }
        return static_cast<size_t>(got);
    }
}

void SetMethod(CURL* h, const Hop& hop, Exchange& ex) {
    if (hop.withBody) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.length));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &ex);
        if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (hop.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
}

// Asked by libcurl while a transfer runs, also while nothing arrives.
int OnProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(userp)->stop_requested() ? 1 : 0;
}

// A transfer that a stop can end; without a stop to watch libcurl skips the calls.
void SetStop(CURL* h, const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&stop));
}

// The header list; libcurl's own defaults (Accept, Expect, a form
// Content-Type) are switched off so only what the caller set goes out.
SlistPtr BuildHeaderList(const Hop& hop) {
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        if (auto* l = curl_slist_append(list, line.c_str())) list = l;
    };
    for (const auto& [name, value] : hop.headers.All()) {
        if (common::EqualFold(name, "Content-Length")) continue;  // from the body's declared length
        std::string line = name;
        line += value.empty() ? ";" : ": ";
        line += value;
        append(line);
    }
    if (!hop.headers.Has("Accept")) append("Accept:");
    if (!hop.headers.Has("Expect")) append("Expect:");
    if ((hop.withBody || hop.method == "POST") && !hop.headers.Has("Content-Type")) append("Content-Type:");
    return SlistPtr(list);
}

}  // namespace

bool IsRedirectStatus(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

common::Error HopError(const Hop& hop, std::string_view reason) {
    return common::Error(hop.method + " " + text::Quote(url::Redact(hop.url.String())) + ": " + std::string(reason));
}

void Exchange::FlushHeader() {
    if (pendingName) head.headers.Add(std::move(*pendingName), std::move(pendingValue));
    pendingName.reset();
    pendingValue.clear();
}

bool Exchange::Follows() const {
    if (!followRedirects || !IsRedirectStatus(head.status) || !head.headers.Has("Location")) return false;
    if (head.status == 307 || head.status == 308) return bodyReplayable;
    return !strictRedirects;
}

bool Exchange::Start() {
    started = true;
    if (discardBody || sink == nullptr || !sink->start) return true;
    if (auto st = sink->start(head); !st) {
        sinkError = st.error();
        return false;
    }
    return true;
}

common::Fault FaultOfTransfer(CURLcode rc, long connectCode, bool viaProxy) {
    using common::Fault;
    // Through a proxy, the connection made is the one to the proxy.
    if (viaProxy &&
        (connectCode >= 300 || rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_PROXY))
        return Fault::Proxy;
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return Fault::TLS;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_TOO_MANY_REDIRECTS:
            return Fault::Server;
        default:
            return Fault::Network;  // connect, DNS, timeouts, cut connections
    }
}

namespace {

// The reason of a failed exchange. libcurl repeats a proxy URL in some of its
// texts: its password never shows. A proxy that cannot be reached or wants
// credentials is named as the one at fault, not the server.
std::string FailureReason(CURL* h, CURLcode rc, const char* errbuf, const std::string& proxy) {
    std::string msg = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    if (proxy.empty()) return msg;
    msg = MaskProxy(msg, proxy);
    long connectCode = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode == 407) return ProxyRefused(proxy);
    if (rc == CURLE_COULDNT_CONNECT) return "cannot reach the proxy " + text::Quote(ShownProxy(proxy)) + ": " + msg;
    return msg;
}

}  // namespace

common::Status RunHop(CURL* h, const Hop& hop, Exchange& ex, std::chrono::milliseconds limit,
                      const TransferOptions& opts) {
    curl_easy_reset(h);
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    std::string wire = WireURL(hop.url);
    const std::string proxy = SetTransport(h, hop.url.scheme, errbuf, limit, opts);
    curl_easy_setopt(h, CURLOPT_URL, wire.c_str());
    SlistPtr headers = BuildHeaderList(hop);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    SetMethod(h, hop, ex);
    SetStop(h, opts.stop);

    CURLcode rc = curl_easy_perform(h);
    if (ex.sinkError) return common::Fail(*ex.sinkError);
    if (rc != CURLE_OK) {
        if (ex.readError) return common::Fail(HopError(hop, ex.readError->Message()));
        if (rc == CURLE_ABORTED_BY_CALLBACK && opts.stop.stop_requested())
            return common::Fail(HopError(hop, "cancelled"));
        // libcurl keeps a response head within a fixed size and calls a larger
        // one running out of memory.
        if (rc == CURLE_OUT_OF_MEMORY && !ex.headComplete)
            return common::Fail(HopError(hop, "response header too large").MarkFault(common::Fault::Server));
        long connectCode = 0;
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        return common::Fail(HopError(hop, FailureReason(h, rc, errbuf, proxy))
                                .MarkFault(FaultOfTransfer(rc, connectCode, !proxy.empty())));
    }
    if (!ex.headComplete)
        return common::Fail(HopError(hop, "no response head received").MarkFault(common::Fault::Server));
    // Over plain http the proxy's own refusal arrives as the response.
    if (ex.head.status == 407 && !proxy.empty()) ex.head.proxyRefusal = ProxyRefused(proxy);
    return common::Ok();
}

}  // namespace client

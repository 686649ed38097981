#include "client/http.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/url.hpp"
#include "common/strings.hpp"
#include "text/base64.hpp"

namespace client {

// ---- Headers ---------------------------------------------------------------

void Headers::Set(std::string name, std::string value) {
    Del(name);
    items_.emplace_back(std::move(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) {
    items_.emplace_back(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
    std::erase_if(items_, [&](const auto& kv) { return common::EqualFold(kv.first, name); });
}

std::string Headers::Get(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (common::EqualFold(k, name)) return v;
    return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : items_)
        if (common::EqualFold(k, name)) out.push_back(v);
    return out;
}

bool Headers::Has(std::string_view name) const {
    for (const auto& kv : items_)
        if (common::EqualFold(kv.first, name)) return true;
    return false;
}

void Request::SetBasicAuth(std::string_view user, std::string_view pass) {
    std::string cred(user);
    cred += ':';
    cred += pass;
    headers.Set("Authorization", "Basic " + text::Base64Encode(cred));
}

std::string RedactURL(std::string_view url) {
    size_t start;
    if (auto k = url.find("://"); k != std::string_view::npos) start = k + 3;
    else if (common::HasPrefix(url, "//")) start = 2;
    else return std::string(url);
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::string_view auth = url.substr(start, end - start);
    auto at = auth.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    auto colon = auth.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start + colon + 1));
    out += "xxxxx";
    out += url.substr(start + at);
    return out;
}

std::string CanonicalHeaderKey(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        if (c == ' ' || static_cast<unsigned char>(c) >= 0x80) return std::string(name);
        c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        upper = c == '-';
    }
    return out;
}

std::string StatusReason(int code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kStallSeconds = 60;  // no byte at all for this long ends the exchange
constexpr int kMaxRedirects = 10;
// Larger socket reads and writes than libcurl's defaults (16 KiB / 64 KiB):
// bulk transfers then cost far fewer system calls per byte.
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kUploadBufferBytes = 512 * 1024;

void GlobalInit() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Each thread keeps one handle, and with it its connections, for all its
// exchanges; handles are never shared between threads.
struct ThreadHandle {
    EasyPtr handle;
    bool busy = false;
};

ThreadHandle& CurrentThreadHandle() {
    thread_local ThreadHandle t;
    return t;
}

std::string EnvAny(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (name == nullptr) continue;
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return v;
    }
    return "";
}

struct ProxyChoice {
    std::string proxy;    // "" = direct
    std::string noProxy;  // hosts that bypass the proxy
};

ProxyChoice ProxyFromEnvironment(std::string_view scheme) {
    ProxyChoice c;
    if (scheme == "https") {
        c.proxy = EnvAny("HTTPS_PROXY", "https_proxy");
    } else {
        // Under CGI a client-supplied "Proxy:" request header shows up as
        // HTTP_PROXY; only the lower-case name is trusted there.
        bool cgi = std::getenv("REQUEST_METHOD") != nullptr;
        c.proxy = EnvAny(cgi ? nullptr : "HTTP_PROXY", "http_proxy");
    }
    c.noProxy = EnvAny("NO_PROXY", "no_proxy");
    return c;
}

bool IsRedirectStatus(int code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// True when `host` is `parent` or one of its sub-domains.
bool IsDomainOrSubdomain(std::string_view host, std::string_view parent) {
    std::string h = common::ToLower(host);
    std::string p = common::ToLower(parent);
    if (h == p) return true;
    if (!p.empty() && p.front() == '[') return false;  // IP literals have no sub-domains
    return h.size() > p.size() && common::HasSuffix(h, p) && h[h.size() - p.size() - 1] == '.';
}

// The query as curl accepts it: the few bytes that it refuses are escaped,
// everything else goes out unchanged.
std::string WireQuery(std::string_view q) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : q) {
        auto uc = static_cast<unsigned char>(c);
        if (uc == ' ' || uc >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}') {
            out += '%';
            out += kHex[uc >> 4];
            out += kHex[uc & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string WireURL(const URL& u) {
    URL w = u;
    w.hasUserInfo = false;
    w.userInfo.clear();
    w.hasFragment = false;
    w.fragment.clear();
    if (w.path.empty()) w.path = "/";
    w.rawQuery = WireQuery(u.rawQuery);
    return w.String(false);
}

// Everything that one exchange (one hop of a redirect chain) shares with the
// libcurl callbacks.
struct Exchange {
    // request body
    int fd = -1;
    bool seekable = false;
    off_t bodyStart = 0;
    int64_t length = 0;
    int64_t sent = 0;
    std::optional<common::Error> readError;

    // response
    Response head;
    bool headComplete = false;  // the final head has been seen
    bool discardBody = false;   // a redirect that will be followed
    bool followRedirects = true;
    bool bodyReplayable = true;
    BodySink* sink = nullptr;
    bool started = false;
    std::optional<common::Error> sinkError;
    std::optional<std::string> pendingName;  // a header line may continue on the next
    std::string pendingValue;

    void FlushHeader() {
        if (pendingName) head.headers.Add(std::move(*pendingName), std::move(pendingValue));
        pendingName.reset();
        pendingValue.clear();
    }

    bool Follows() const {
        if (!followRedirects || !IsRedirectStatus(head.status) || !head.headers.Has("Location")) return false;
        if (head.status == 307 || head.status == 308) return bodyReplayable;
        return true;
    }

    bool Start() {
        started = true;
        if (discardBody || sink == nullptr || !sink->start) return true;
        if (auto st = sink->start(head); !st) {
            sinkError = st.error();
            return false;
        }
        return true;
    }
};

void ParseStatusLine(std::string_view line, Response& r) {
    // "HTTP/1.1 404 Not Found" or "HTTP/2 200 "
    r = Response{};
    auto sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    int code = 0;
    size_t i = 0;
    while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
    std::string reason(common::TrimSpace(rest.substr(i)));
    if (reason.empty()) reason = StatusReason(code);
    r.status = code;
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

size_t OnRead(char* buf, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    int64_t want = std::min<int64_t>(static_cast<int64_t>(size * n), ex->length - ex->sent);
    if (want <= 0) return 0;
    for (;;) {
        ssize_t got = ex->seekable ? pread(ex->fd, buf, static_cast<size_t>(want), ex->bodyStart + ex->sent)
                                   : read(ex->fd, buf, static_cast<size_t>(want));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ex->readError = common::Error::FromErrno(std::string("reading the request body: ") + std::strerror(errno), errno);
            return CURL_READFUNC_ABORT;
        }
        if (got == 0) {
            ex->readError = common::Error("request body is shorter than its declared length of " +
                                          std::to_string(ex->length) + " bytes");
            return CURL_READFUNC_ABORT;
        }
        ex->sent += got;
        return static_cast<size_t>(got);
    }
}

struct Hop {
    std::string method;
    URL url;
    Headers headers;
    bool withBody = false;
};

common::Error HopError(const Hop& hop, std::string_view reason) {
    return common::Error(hop.method + " " + common::Quote(RedactURL(hop.url.String())) + ": " + std::string(reason));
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

// The header list; libcurl's own defaults (Accept, Expect, a form
// Content-Type) are switched off so only what the caller set goes out.
SlistPtr BuildHeaderList(const Hop& hop) {
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        if (auto* l = curl_slist_append(list, line.c_str())) list = l;
    };
    for (const auto& [name, value] : hop.headers.All()) {
        if (common::EqualFold(name, "Content-Length")) continue;  // from the body's declared length
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!hop.headers.Has("Accept")) append("Accept:");
    if (!hop.headers.Has("Expect")) append("Expect:");
    if ((hop.withBody || hop.method == "POST") && !hop.headers.Has("Content-Type")) append("Content-Type:");
    return SlistPtr(list);
}

void SetTransport(CURL* h, const Hop& hop, char* errbuf, long timeoutMs, const TransferOptions& opts) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    if (timeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

    // Setting both options always keeps libcurl from reading the environment
    // by its own (partly different) rules.
    ProxyChoice proxy;
    if (opts.useEnvironmentProxy) proxy = ProxyFromEnvironment(hop.url.scheme);
    else proxy.noProxy = "*";
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());

    // Operators add a company CA this way; libcurl itself ignores both.
    if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') {
        curl_easy_setopt(h, CURLOPT_CAINFO, f);
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, f);
    }
    if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr && *d != '\0') {
        curl_easy_setopt(h, CURLOPT_CAPATH, d);
        curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, d);
    }
}

// Sends one hop. On success `ex.head` holds the response.
common::Status RunHop(CURL* h, const Hop& hop, Exchange& ex, long timeoutMs, const TransferOptions& opts) {
    curl_easy_reset(h);
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    std::string wire = WireURL(hop.url);
    SetTransport(h, hop, errbuf, timeoutMs, opts);
    curl_easy_setopt(h, CURLOPT_URL, wire.c_str());
    SlistPtr headers = BuildHeaderList(hop);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    SetMethod(h, hop, ex);

    CURLcode rc = curl_easy_perform(h);
    if (ex.sinkError) return common::Fail(*ex.sinkError);
    if (rc != CURLE_OK) {
        if (ex.readError) return common::Fail(HopError(hop, ex.readError->Message()));
        std::string msg = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        return common::Fail(HopError(hop, msg));
    }
    if (!ex.headComplete) return common::Fail(HopError(hop, "no response head received"));
    return common::Ok();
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
    auto ref = ParseURL(location);
    if (!ref) return common::Fail(HopError(cur, "failed to parse Location header: " + ref.error().Message()));
    Hop next;
    next.url = ResolveReference(cur.url, *ref);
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
    // Credentials go on only to the same host or one of its sub-domains, and
    // never from https down to plain http.
    bool sameTrust = IsDomainOrSubdomain(next.url.host, cur.url.host) &&
                     !(cur.url.scheme == "https" && next.url.scheme != "https");
    if (!sameTrust) {
        for (const char* h : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) next.headers.Del(h);
    }
    ApplyUserInfo(next);
    return next;
}

common::Status CheckTarget(const Hop& hop) {
    if (hop.url.scheme != "http" && hop.url.scheme != "https")
        return common::Fail(HopError(hop, "unsupported protocol scheme " + common::Quote(hop.url.scheme)));
    if (hop.url.host.empty()) return common::Fail(HopError(hop, "no Host in request URL"));
    return common::Ok();
}

}  // namespace

common::Result<Response> Perform(const Request& req, BodySink* sink, const TransferOptions& opts) {
    GlobalInit();
    auto parsed = ParseURL(req.url);
    if (!parsed) return std::unexpected(parsed.error());

    Hop hop;
    hop.method = req.method.empty() ? "GET" : req.method;
    hop.url = *parsed;
    hop.headers = req.headers;
    hop.withBody = req.body.fd >= 0;
    ApplyUserInfo(hop);

    Exchange proto;
    if (hop.withBody) {
        proto.fd = req.body.fd;
        off_t pos = lseek(req.body.fd, 0, SEEK_CUR);
        proto.seekable = pos >= 0;
        proto.bodyStart = pos >= 0 ? pos : 0;
        proto.length = req.contentLength;
        if (proto.length < 0) {
            struct stat st {};
            if (!proto.seekable || fstat(req.body.fd, &st) != 0 || !S_ISREG(st.st_mode))
                return common::Fail(HopError(hop, "request body of unknown length"));
            proto.length = st.st_size - proto.bodyStart;
        }
        proto.bodyReplayable = proto.seekable;
    }
    proto.followRedirects = opts.followRedirects;
    proto.sink = sink;

    // A nested call from inside a callback, or a caller that wants no reuse,
    // gets a handle of its own.
    ThreadHandle& th = CurrentThreadHandle();
    EasyPtr own;
    CURL* h = nullptr;
    if (opts.reuseConnections && !th.busy) {
        if (!th.handle) th.handle.reset(curl_easy_init());
        h = th.handle.get();
    } else {
        own.reset(curl_easy_init());
        h = own.get();
    }
    if (h == nullptr) return common::Fail(HopError(hop, "cannot create an HTTP handle"));
    bool wasBusy = th.busy;
    if (h == th.handle.get()) th.busy = true;
    struct BusyReset {
        ThreadHandle& t;
        bool prev;
        bool mine;
        ~BusyReset() { if (mine) t.busy = prev; }
    } busyReset{th, wasBusy, h == th.handle.get()};

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.totalTimeoutMs);
    for (int redirects = 0;; ++redirects) {
        if (auto st = CheckTarget(hop); !st) return std::unexpected(st.error());
        long timeoutMs = 0;
        if (opts.totalTimeoutMs > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeoutMs = std::max<long>(1, static_cast<long>(left.count()));
        }
        Exchange ex = proto;
        ex.bodyReplayable = proto.bodyReplayable || !hop.withBody;
        if (!hop.withBody) ex.length = 0;
        if (auto st = RunHop(h, hop, ex, timeoutMs, opts); !st) return std::unexpected(st.error());
        if (!ex.discardBody) {
            if (!ex.started && !ex.Start()) return common::Fail(*ex.sinkError);
            ex.head.effectiveUrl = RedactURL(hop.url.String());
            return ex.head;
        }
        if (redirects + 1 > kMaxRedirects) return common::Fail(HopError(hop, "stopped after 10 redirects"));
        auto next = NextHop(hop, ex);
        if (!next) return std::unexpected(next.error());
        hop = std::move(*next);
    }
}

}  // namespace client

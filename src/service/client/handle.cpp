// The libcurl handle of each thread and the transport options of an exchange.

#include "client/handle.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

namespace client {
namespace {

constexpr std::chrono::seconds kConnectLimit{30};
// libcurl takes its limits as long counts.
long MillisecondsOf(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }
// The package manager's rule: an exchange moving fewer than kLowSpeedBytes per
// second for kLowSpeedTime ends, so a service that drips never holds a run.
constexpr long kLowSpeedBytes = 1000;
constexpr std::chrono::seconds kLowSpeedTime{30};
// Larger socket writes than libcurl's default of 64 KiB: bulk uploads then
// cost far fewer system calls per byte.
constexpr long kUploadBufferBytes = 512L * 1024;

void GlobalInit() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// A thread's own handle; `busy` while an exchange of this thread uses it.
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

}  // namespace

HandleLease::HandleLease(bool reuse) {
    GlobalInit();
    ThreadHandle& th = CurrentThreadHandle();
    if (reuse && !th.busy) {
        if (!th.handle) th.handle.reset(curl_easy_init());
        handle_ = th.handle.get();
        if (handle_ != nullptr) {
            th.busy = true;
            marked_ = true;
        }
    } else {
        own_.reset(curl_easy_init());
        handle_ = own_.get();
    }
}

HandleLease::~HandleLease() {
    if (marked_) CurrentThreadHandle().busy = false;
}

std::string SetTransport(CURL* h, std::string_view scheme, char* errbuf, std::chrono::milliseconds limit,
                         const TransferOptions& opts) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                     static_cast<long>(opts.http1Only ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, MillisecondsOf(kConnectLimit));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kLowSpeedTime.count()));
    if (limit > std::chrono::milliseconds(0)) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, MillisecondsOf(limit));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(opts.receiveBufferBytes));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

    // Setting both options always keeps libcurl from reading the environment
    // by its own (partly different) rules.
    ProxyChoice proxy;
    if (opts.useEnvironmentProxy)
        proxy = ProxyFromEnvironment(scheme);
    else
        proxy.noProxy = "*";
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
    return proxy.proxy;
}

}  // namespace client

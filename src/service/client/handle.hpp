#pragma once
// Internal to the HTTP layer: libcurl handles and header lists as owned
// values, the per-thread handle that keeps a thread's connections, and the
// transport options every exchange shares.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "client/http.hpp"

namespace client {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The handle for one exchange. Each thread keeps one handle, and with it its
// connections, for all its exchanges (libcurl forbids sharing a connection
// cache between threads that run at once); a nested call from inside a
// callback, or a caller that wants no reuse, gets a handle of its own.
class HandleLease {
public:
    explicit HandleLease(bool reuse);
    ~HandleLease();
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;

    // nullptr when libcurl could not make a handle.
    CURL* Get() const { return handle_; }

private:
    EasyPtr own_;
    CURL* handle_ = nullptr;
    bool marked_ = false;  // this lease holds the thread's handle
};

// Time limits, TLS verification, proxies and buffer sizes of one exchange
// with a server of the given scheme; libcurl writes its error text to `errbuf`.
// Gives the proxy the exchange goes through ("" when direct).
std::string SetTransport(CURL* h, std::string_view scheme, char* errbuf, std::chrono::milliseconds limit,
                         const TransferOptions& opts);

}  // namespace client

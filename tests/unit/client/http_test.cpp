// The HTTP layer against a loopback server: what goes on the wire, what comes
// back, connection reuse, redirects and proxies.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <atomic>
#include <cstdlib>

#include "client/http.hpp"
#include "client/test_server.hpp"
#include "text/base64.hpp"
#include "url/url.hpp"

namespace {

using testserver::Received;
using testserver::Reply;
using testserver::Server;

// Sets (or clears) environment variables for one test and restores them.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (auto [name, value] : vars) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old != nullptr, old ? old : ""});
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (auto& s : saved_) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }

private:
    struct Saved {
        const char* name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// No proxy from the developer's environment may leak into these tests.
ScopedEnv NoProxyEnv() {
    return ScopedEnv{{"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                     {"https_proxy", nullptr}, {"NO_PROXY", nullptr},   {"no_proxy", nullptr}};
}

struct Collect {
    int starts = 0;
    std::string body;
    client::BodySink sink{
        [this](const client::Response&) -> common::Status {
            ++starts;
            body.clear();
            return {};
        },
        [this](std::string_view d) -> common::Status {
            body.append(d);
            return {};
        },
    };
};

client::Request Get(const std::string& text) {
    client::Request r;
    auto u = url::Parse(text);
    EXPECT_TRUE(u) << u.error().Message();
    if (u) r.url = *u;
    return r;
}

TEST(HttpPerform, SequentialRequestsShareOneConnection) {
    auto env = NoProxyEnv();
    Server srv([](const Received&) { return Reply(200, "OK", {}, "hello"); });
    for (int i = 0; i < 20; ++i) {
        Collect c;
        auto resp = client::Perform(Get(srv.URL("/n" + std::to_string(i))), &c.sink);
        ASSERT_TRUE(resp) << resp.error().Message();
        EXPECT_EQ(c.body, "hello");
    }
    EXPECT_EQ(srv.Requests().size(), 20u);
    EXPECT_EQ(srv.Connections(), 1);
}

TEST(HttpPerform, ThreadsUseTheirOwnConnections) {
    auto env = NoProxyEnv();
    Server srv([](const Received&) { return Reply(200, "OK", {}, "x"); });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                Collect c;
                auto resp = client::Perform(Get(srv.URL("/t")), &c.sink);
                if (!resp || c.body != "x") ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(srv.Requests().size(), 60u);
    EXPECT_LE(srv.Connections(), 6);
}

TEST(HttpPerform, SendsOnlyTheCallersHeaders) {
    auto env = NoProxyEnv();
    Server srv([](const Received&) { return Reply(204, "No Content"); });
    auto req = Get(srv.URL("/h"));
    req.headers.Set("User-Agent", "ua/1");
    req.headers.Add("X-Two", "a");
    req.headers.Add("X-Two", "b");
    ASSERT_TRUE(client::Perform(req, nullptr));
    auto got = srv.Requests().at(0);
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.Header("User-Agent"), "ua/1");
    EXPECT_FALSE(got.HasHeader("Accept"));
    EXPECT_FALSE(got.HasHeader("Authorization"));
    std::vector<std::string> two;
    for (const auto& [k, v] : got.headers)
        if (k == "X-Two") two.push_back(v);
    EXPECT_EQ(two, (std::vector<std::string>{"a", "b"}));
}

TEST(HttpPerform, StreamsAFileBodyWithItsDeclaredLength) {
    auto env = NoProxyEnv();
    Server srv([](const Received& r) { return Reply(200, "OK", {}, std::to_string(r.body.size())); });
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    std::string payload(3 * 1024 * 1024 + 17, 'z');
    fwrite(payload.data(), 1, payload.size(), f);
    fflush(f);
    lseek(fileno(f), 0, SEEK_SET);
    auto req = Get(srv.URL("/up"));
    req.method = "POST";
    req.body.fd = fileno(f);
    req.contentLength = static_cast<int64_t>(payload.size());
    Collect c;
    auto resp = client::Perform(req, &c.sink);
    fclose(f);
    ASSERT_TRUE(resp) << resp.error().Message();
    auto got = srv.Requests().at(0);
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(payload.size()));
    EXPECT_FALSE(got.HasHeader("Transfer-Encoding"));
    EXPECT_FALSE(got.HasHeader("Expect"));
    EXPECT_FALSE(got.HasHeader("Content-Type"));
    EXPECT_EQ(got.body, payload);
    EXPECT_EQ(c.body, std::to_string(payload.size()));
}

TEST(HttpPerform, ResponseHeadAsReceived) {
    auto env = NoProxyEnv();
    Server srv([](const Received& r) {
        if (r.target == "/custom")
            return Reply(404, "Nope", {{"x-client-message", "one"}, {"X-Client-Message", "two"}});
        if (r.target == "/bare") return Reply(503, "");
        return Reply(200, "OK", {{"Transfer-Encoding", "chunked"}}, "abc");
    });
    struct Case {
        std::string path;
        int status;
        std::string text;
        int64_t length;
    };
    for (const Case& c : {Case{"/custom", 404, "404 Nope", 0}, Case{"/bare", 503, "503 Service Unavailable", 0},
                          Case{"/chunked", 200, "200 OK", -1}}) {
        Collect sink;
        auto resp = client::Perform(Get(srv.URL(c.path)), &sink.sink);
        ASSERT_TRUE(resp) << c.path;
        EXPECT_EQ(resp->status, c.status) << c.path;
        EXPECT_EQ(resp->statusText, c.text) << c.path;
        EXPECT_EQ(resp->contentLength, c.length) << c.path;
        EXPECT_EQ(sink.starts, 1) << c.path;
    }
    auto resp = client::Perform(Get(srv.URL("/custom")), nullptr);
    EXPECT_EQ(resp->headers.Values("X-Client-Message"), (std::vector<std::string>{"one", "two"}));
}

TEST(HttpPerform, HeadStartsTheSinkAndKeepsTheLength) {
    auto env = NoProxyEnv();
    Server srv([](const Received&) { return "HTTP/1.1 200 OK\r\nContent-Length: 12345\r\n\r\n"; });
    auto req = Get(srv.URL("/f"));
    req.method = "HEAD";
    Collect c;
    auto resp = client::Perform(req, &c.sink);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->contentLength, 12345);
    EXPECT_EQ(c.starts, 1);
    EXPECT_EQ(srv.Requests().at(0).method, "HEAD");
}

TEST(HttpPerform, UserInfoBecomesBasicCredentials) {
    auto env = NoProxyEnv();
    Server srv([](const Received&) { return Reply(200, "OK"); });
    auto url = "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(srv.Port()) + "/x";
    ASSERT_TRUE(client::Perform(Get(url), nullptr));
    auto withHeader = Get(url);
    withHeader.SetBasicAuth("other", "cred");
    ASSERT_TRUE(client::Perform(withHeader, nullptr));
    auto reqs = srv.Requests();
    EXPECT_EQ(reqs.at(0).Header("Authorization"), "Basic " + text::Base64Encode("us@er:p:ss"));
    EXPECT_EQ(reqs.at(1).Header("Authorization"), "Basic " + text::Base64Encode("other:cred"));
    EXPECT_EQ(reqs.at(0).target, "/x");
}

TEST(HttpPerform, ErrorsWithoutResponseHideThePassword) {
    auto env = NoProxyEnv();
    int port;
    {
        Server srv([](const Received&) { return Reply(200, "OK"); });
        port = srv.Port();
    }
    auto resp = client::Perform(Get("http://user:s3cret@127.0.0.1:" + std::to_string(port) + "/x"), nullptr);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Message().find("s3cret"), std::string::npos) << resp.error().Message();
    EXPECT_NE(resp.error().Message().find("user:xxxxx@127.0.0.1"), std::string::npos) << resp.error().Message();

    for (const char* bad : {"quarn.example.com/api", "ftp://127.0.0.1/x", "http:///nohost"}) {
        auto r = client::Perform(Get(bad), nullptr);
        EXPECT_FALSE(r) << bad;
    }
}

TEST(HttpPerform, SinkErrorAbortsTheTransfer) {
    auto env = NoProxyEnv();
    Server srv([](const Received&) { return Reply(200, "OK", {}, std::string(100000, 'a')); });
    client::BodySink sink{nullptr, [](std::string_view) -> common::Status { return common::Fail("disk full"); }};
    auto resp = client::Perform(Get(srv.URL("/big")), &sink);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Message(), "disk full");
}

TEST(HttpRedirect, FollowsWithinTheLimitAndKeepsOnlyTheFinalBody) {
    auto env = NoProxyEnv();
    Server srv([](const Received& r) {
        int n = std::stoi(r.target.substr(1));
        if (n > 0) return Reply(302, "Found", {{"Location", "/" + std::to_string(n - 1)}}, "redirect body");
        return Reply(200, "OK", {}, "final");
    });
    Collect c;
    auto ok = client::Perform(Get(srv.URL("/10")), &c.sink);
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_EQ(c.body, "final");
    EXPECT_EQ(c.starts, 1);
    auto tooMany = client::Perform(Get(srv.URL("/11")), nullptr);
    ASSERT_FALSE(tooMany);
    EXPECT_NE(tooMany.error().Message().find("stopped after 10 redirects"), std::string::npos);

    auto noFollow = Get(srv.URL("/3"));
    noFollow.transfer.followRedirects = false;
    auto raw = client::Perform(noFollow, nullptr);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 302);
}

TEST(HttpRedirect, AuthorizationStaysWithTheSameHost) {
    auto env = NoProxyEnv();
    // "localhost" and "127.0.0.1" reach the same server under different names.
    std::atomic<int> port{0};
    Server srv([&port](const Received& r) {
        if (r.target.starts_with("/landed")) return Reply(200, "OK");
        std::string host = r.target == "/same" ? "127.0.0.1" : "localhost";
        return Reply(307, "Temporary Redirect",
                     {{"Location", "http://" + host + ":" + std::to_string(port.load()) + "/landed" + r.target}});
    });
    port = srv.Port();
    for (const std::string path : {"/same", "/other"}) {
        auto req = Get(srv.URL(path));
        req.SetBasicAuth("u", "p");
        req.headers.Set("Cookie", "c=1");
        auto resp = client::Perform(req, nullptr);
        ASSERT_TRUE(resp) << resp.error().Message();
    }
    std::vector<Received> reqs;
    for (auto& r : srv.Requests())
        if (r.target.starts_with("/landed")) reqs.push_back(r);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/landed/same");
    EXPECT_TRUE(reqs[0].HasHeader("Authorization"));
    EXPECT_EQ(reqs[1].target, "/landed/other");
    EXPECT_FALSE(reqs[1].HasHeader("Authorization"));
    EXPECT_FALSE(reqs[1].HasHeader("Cookie"));
}

TEST(HttpRedirect, CredentialsFollowOnlyTheSameServiceTable) {
    struct Case {
        const char* from;
        const char* to;
        bool follow;
    };
    const Case cases[] = {
        {"http://h.example/a", "http://h.example/b", true},
        {"http://h.example/a", "http://H.EXAMPLE/b", true},
        {"http://h.example/a", "http://cdn.h.example/b", true},  // a sub-domain
        {"http://h.example/a", "http://h.example:80/b", true},   // the default port written out
        {"http://h.example:8080/a", "http://h.example:08080/b", true},
        {"http://127.0.0.1:9001/a", "http://127.0.0.1:9001/b", true},
        {"http://127.0.0.1:9001/a", "http://127.0.0.1:9002/b", false},  // another port, another service
        {"http://h.example/a", "http://h.example:8080/b", false},
        {"https://h.example/a", "https://h.example:8443/b", false},
        {"http://h.example/a", "http://other.example/b", false},
        {"http://sub.h.example/a", "http://h.example/b", false},  // the parent domain
        {"http://h.example/a", "http://evilh.example/b", false},
        {"http://h.example/a", "https://h.example/b", true},  // upgrade, 80 to 443
        {"http://h.example:80/a", "https://h.example:443/b", true},
        {"http://h.example:8080/a", "https://h.example:8080/b", true},  // upgrade on the same port
        {"http://h.example/a", "https://h.example:8443/b", false},
        {"http://h.example:8080/a", "https://h.example/b", false},
        {"https://h.example/a", "http://h.example/b", false},  // downgrade
        {"https://h.example:80/a", "http://h.example:80/b", false},
        {"http://[::1]:9001/a", "http://[::1]:9001/b", true},
        {"http://[::1]:9001/a", "http://x.[::1]:9001/b", false},
    };
    for (const auto& c : cases) {
        auto from = url::Parse(c.from);
        auto to = url::Parse(c.to);
        ASSERT_TRUE(from && to) << c.from << " " << c.to;
        EXPECT_EQ(client::CredentialsFollow(*from, *to), c.follow) << c.from << " -> " << c.to;
    }
}

TEST(HttpRedirect, SeeOtherTurnsAPostIntoAGet) {
    auto env = NoProxyEnv();
    Server srv([](const Received& r) {
        if (r.target == "/post") return Reply(303, "See Other", {{"Location", "/result"}});
        return Reply(200, "OK", {}, r.method + ":" + std::to_string(r.body.size()));
    });
    FILE* f = tmpfile();
    fputs("payload", f);
    fflush(f);
    lseek(fileno(f), 0, SEEK_SET);
    auto req = Get(srv.URL("/post"));
    req.method = "POST";
    req.body.fd = fileno(f);
    req.contentLength = 7;
    Collect c;
    auto resp = client::Perform(req, &c.sink);
    fclose(f);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(c.body, "GET:0");
}

TEST(HttpRedirect, StrictRedirectsSendTheBodyAgainOrFail) {
    auto env = NoProxyEnv();
    Server srv([](const Received& r) {
        if (r.target.starts_with("/moved")) return Reply(201, "Created", {}, r.method + ":" + r.body);
        return Reply(std::stoi(r.target.substr(1)), "", {{"Location", "/moved"}});
    });
    FILE* f = tmpfile();
    fputs("payload", f);
    fflush(f);
    for (int status : {301, 302, 303, 307, 308}) {
        const size_t before = srv.Requests().size();
        lseek(fileno(f), 0, SEEK_SET);
        auto req = Get(srv.URL("/" + std::to_string(status)));
        req.method = "POST";
        req.body.fd = fileno(f);
        req.contentLength = 7;
        req.transfer.strictRedirects = true;
        Collect c;
        auto resp = client::Perform(req, &c.sink);
        if (status == 307 || status == 308) {
            ASSERT_TRUE(resp) << status << ": " << resp.error().Message();
            EXPECT_EQ(c.body, "POST:payload") << status;
        } else {
            ASSERT_FALSE(resp) << status;
            EXPECT_NE(resp.error().Message().find("redirected with status " + std::to_string(status)),
                      std::string::npos)
                << resp.error().Message();
            EXPECT_EQ(srv.Requests().size() - before, 1u) << "not followed: " << status;
        }
    }
    fclose(f);
}

TEST(HttpProxy, EnvironmentChoosesTheProxy) {
    // The loopback server plays the proxy: it sees the absolute target.
    Server proxy([](const Received&) { return Reply(200, "OK", {}, "via proxy"); });
    std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.Port());
    struct Case {
        const char* upper;
        const char* lower;
        const char* noProxy;
        bool useEnv;
        bool viaProxy;
    };
    const Case cases[] = {
        {proxyURL.c_str(), nullptr, nullptr, true, true},  // upper case honoured
        {nullptr, proxyURL.c_str(), nullptr, true, true},  // lower case too
        {proxyURL.c_str(), nullptr, "example.invalid", true, false},
        {proxyURL.c_str(), nullptr, ".invalid", true, false},
        {proxyURL.c_str(), nullptr, "other.invalid", true, true},
        {proxyURL.c_str(), nullptr, nullptr, false, false},  // direct for metadata probes
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        ScopedEnv env{{"HTTP_PROXY", c.upper},
                      {"http_proxy", c.lower},
                      {"NO_PROXY", c.noProxy},
                      {"no_proxy", nullptr},
                      {"REQUEST_METHOD", nullptr}};
        auto req = Get("http://example.invalid/path?q=1");
        req.transfer.useEnvironmentProxy = c.useEnv;
        req.transfer.reuseConnections = false;
        Collect sink;
        auto resp = client::Perform(req, &sink.sink);
        EXPECT_EQ(resp.has_value(), c.viaProxy) << (c.noProxy ? c.noProxy : "-") << " " << c.useEnv;
        if (c.viaProxy) {
            ++seen;
            ASSERT_EQ(proxy.Requests().size(), seen);
            EXPECT_EQ(proxy.Requests().back().target, "http://example.invalid/path?q=1");
        }
    }
    EXPECT_EQ(proxy.Requests().size(), seen);
}

TEST(HttpMisc, HeadersAreCaseInsensitiveAndOrdered) {
    client::Headers h;
    h.Add("Accept", "a");
    h.Add("accept", "b");
    h.Add("X", "1");
    EXPECT_EQ(h.Get("ACCEPT"), "a");
    EXPECT_EQ(h.Values("Accept"), (std::vector<std::string>{"a", "b"}));
    h.Set("ACCEPT", "c");
    EXPECT_EQ(h.Values("accept"), (std::vector<std::string>{"c"}));
    h.Del("x");
    EXPECT_FALSE(h.Has("X"));
}

}  // namespace

// The service client: error messages from responses, service URLs, and
// DoRequest/DoRequestWithRetry against a loopback server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "client/client.hpp"
#include "client/test_server.hpp"
#include "debug/debug.hpp"
#include "flags/version.hpp"
#include "retry/fake_time.hpp"
#include "text/base64.hpp"
#include "text/escape.hpp"

namespace {

using testserver::Received;
using testserver::Reply;
using testserver::Server;
using namespace std::chrono_literals;

client::Headers MakeHeaders(std::initializer_list<std::pair<std::string, std::string>> items) {
    client::Headers h;
    for (const auto& [k, v] : items) h.Add(k, v);
    return h;
}

TEST(ResponseError, MessageTable) {
    const std::string jsonBody = R"({"code": 404, "error": "not_found", "message": "no such product"})";
    struct Case {
        const char* name;
        int status;
        client::Headers headers;
        std::string body;
        std::string message;
        bool permanent;
    };
    const Case cases[] = {
        {"json with request id", 404, MakeHeaders({{"Content-Type", "application/json"}, {"Request-Id", "req-1"}}),
         jsonBody, "bad status code from server: 404: not_found: no such product (request ID: req-1)", true},
        {"charset parameter is not json", 404,
         MakeHeaders({{"Content-Type", "application/json; charset=utf-8"}, {"Request-Id", "req-1"}}), jsonBody,
         "got error from server: 404: " + jsonBody + " (request ID: req-1)", true},
        {"empty 503 is retryable", 503, MakeHeaders({}), "", "got error from server: 503: ", false},
        {"json 500 is retryable", 500, MakeHeaders({{"Content-Type", "application/json"}}),
         R"({"error":"boom","message":"later"})", "bad status code from server: 500: boom: later", false},
        {"code as text is undecodable", 400, MakeHeaders({{"Content-Type", "application/json"}}),
         R"({"code":"400","error":"e","message":"m"})",
         R"(got error from server: 400: {"code":"400","error":"e","message":"m"})", true},
        {"member names in another case", 403, MakeHeaders({{"content-type", "application/json"}}),
         R"({"Error":"denied","MESSAGE":"no access"})", "bad status code from server: 403: denied: no access", true},
        {"text body trimmed", 401, MakeHeaders({{"Content-Type", "text/plain"}}), "\n  unauthorized \r\n",
         "got error from server: 401: unauthorized", true},
        {"only the first content type counts", 404,
         MakeHeaders({{"Content-Type", "text/html"}, {"Content-Type", "application/json"}}), jsonBody,
         "got error from server: 404: " + jsonBody, true},
        {"trailing data makes json undecodable", 404, MakeHeaders({{"Content-Type", "application/json"}}),
         R"({"error":"a","message":"b"} extra)", R"(got error from server: 404: {"error":"a","message":"b"} extra)",
         true},
        {"json array is not an error record", 404, MakeHeaders({{"Content-Type", "application/json"}}), "[1]",
         "got error from server: 404: [1]", true},
        {"empty request id gives no suffix", 409, MakeHeaders({{"Request-Id", ""}}), "conflict",
         "got error from server: 409: conflict", true},
        {"redirect that reached the caller", 302, MakeHeaders({}), "", "got error from server: 302: ", true},
        {"text body escaped, lines kept", 409, MakeHeaders({{"Request-Id", "r\x1b[2J"}}),
         "\x1b[31mred\x07\nsecond\rline\xff",
         "got error from server: 409: \\x1b[31mred\\x07\nsecond\\x0dline\\xff (request ID: r\\x1b[2J)", true},
        {"json fields escaped", 404, MakeHeaders({{"Content-Type", "application/json"}}),
         R"({"error":"e\u001b[2J","message":"m\u0007"})", "bad status code from server: 404: e\\x1b[2J: m\\x07", true},
    };
    for (const auto& c : cases) {
        auto err = client::ResponseError(c.status, c.headers, c.body);
        EXPECT_EQ(err.Message(), c.message) << c.name;
        EXPECT_EQ(err.IsPermanent(), c.permanent) << c.name;
    }
}

TEST(BodyCap, LimitTable) {
    constexpr size_t cap = client::kMaxBodyBytes;
    struct Case {
        size_t soFar;
        size_t more;
        bool ok;
    };
    const Case cases[] = {
        {0, 20u << 20, true},                                                          // the largest real list
        {cap - 1, 1, true},                                                            // exactly at the limit
        {cap, 0, true},       {cap, 1, false}, {1, cap, false}, {0, SIZE_MAX, false},  // no wrap-around
        {SIZE_MAX, 1, false},
    };
    for (const auto& c : cases) {
        auto st = client::CheckBodySize(c.soFar, c.more);
        EXPECT_EQ(st.has_value(), c.ok) << c.soFar << " + " << c.more;
        if (!st) {
            EXPECT_EQ(st.error().Message(), "response body exceeds the limit of 64 MiB");
        }
    }
}

TEST(ServiceURL, ResolvesAgainstTheServer) {
    struct Case {
        const char* server;
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"https://quarn.example.com", "/api/v1/products", "https://quarn.example.com/api/v1/products"},
        {"https://quarn.example.com/base/path/", "/api/v1/products", "https://quarn.example.com/api/v1/products"},
        {"https://quarn.example.com:8443/base?x=1", "/api/v1/products?type=public",
         "https://quarn.example.com:8443/api/v1/products?type=public"},
        {"https://u:p@quarn.example.com/b", "/api/v1/products/p1", "https://u:p@quarn.example.com/api/v1/products/p1"},
        {"http://[::1]:8080", "/x", "http://[::1]:8080/x"},
        {"https://h", "/api/v1/dnf-config/prod a?osid=rhel&osversion=9 x&arch=x86_64",
         "https://h/api/v1/dnf-config/prod%20a?osid=rhel&osversion=9 x&arch=x86_64"},
        {"https://h", "/api/v1/products/a%2Fb", "https://h/api/v1/products/a%2Fb"},
        {"https://h", "/api/v1/../v2/./p", "https://h/api/v2/p"},
        {"quarn.example.com", "/api/v1/products", "/api/v1/products"},  // no scheme: no host either
    };
    for (const auto& c : cases) {
        auto got = client::ResolveServiceURL(c.server, c.path);
        ASSERT_TRUE(got) << c.server << " " << got.error().Message();
        EXPECT_EQ(got->String(), c.want) << c.server << " + " << c.path;
    }
    for (const char* bad : {"http://h:port", "http://[::1", "http://h/%zz", ":nothing", "http://a b/"}) {
        EXPECT_FALSE(client::ResolveServiceURL(bad, "/x")) << bad;
    }
    auto pw = client::ResolveServiceURL("https://u:topsecret@h:x/", "/x");
    ASSERT_FALSE(pw);
    EXPECT_EQ(pw.error().Message().find("topsecret"), std::string::npos) << pw.error().Message();
}

TEST(ServiceURL, RequestCarriesStoredCredentialsAlways) {
    clientconfig::ClientConfig cfg;
    auto none = client::NewServiceRequest(cfg, "/api/v1/products");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "no server configured, please run 'quarn login'");

    cfg.Server = "http://127.0.0.1:1/base";
    auto anon = client::NewServiceRequest(cfg, "/api/v1/products");
    ASSERT_TRUE(anon);
    EXPECT_EQ(anon->headers.Get("Authorization"), "Basic Og==");  // a lone colon
    EXPECT_EQ(anon->headers.Get("User-Agent"), client::UserAgent());
    EXPECT_FALSE(anon->headers.Has("Accept"));
    EXPECT_EQ(anon->url.String(), "http://127.0.0.1:1/api/v1/products");

    cfg.UserName = "alice";
    cfg.UserToken = "tok";
    auto user = client::NewServiceRequest(cfg, "/api/v1/products");
    EXPECT_EQ(user->headers.Get("Authorization"), "Basic " + text::Base64Encode("alice:tok"));
}

TEST(NewRequest, StandardHeadersAndMalformedURL) {
    EXPECT_EQ(client::UserAgent(), std::string("quarn-client/1.1 ") + flags::Version);
    auto bad = client::NewRequest("HEAD", "http://h:bad/");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message().rfind("failed to make HTTP GET Request: ", 0), 0u) << bad.error().Message();

    auto plain = client::NewRequest("GET", "http://h/");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->headers.Has("X-IMDS-Data"));
    client::SetIMDSData("e30=");
    auto withData = client::NewRequest("GET", "http://h/");
    client::SetIMDSData("");
    EXPECT_EQ(withData->headers.Get("X-IMDS-Data"), "e30=");
    EXPECT_EQ(withData->headers.All().size(), 2u);
}

// ---- DoRequest / DoRequestWithRetry against a server -----------------------------

// A client whose configuration and os-release are never read by these tests;
// the server's messages go to `err` when given.
client::Real NoConfigClient(std::string* err = nullptr) {
    auto sink = [err](std::string_view s) {
        if (err != nullptr) *err += s;
        return common::Ok();
    };
    return client::Real(clientconfig::Store("/nonexistent", "/nonexistent/client.yaml"), "/nonexistent/os-release",
                        sink);
}

class ClientAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) unsetenv(v);
    }
};

TEST_F(ClientAgainstServer, RelaysServerMessagesInOrderForEveryResponse) {
    Server srv([](const Received& r) {
        int status = r.target == "/ok" ? 200 : 404;
        return Reply(status, status == 200 ? "OK" : "Not Found",
                     {{"X-Client-Message", "first"}, {"Other", "x"}, {"x-client-message", "second"}}, "body");
    });
    std::string text;
    client::Real api = NoConfigClient(&text);
    auto ok = client::NewRequest("GET", srv.URL("/ok"));
    auto resp = api.DoRequest(*ok, nullptr);
    auto bad = client::NewRequest("GET", srv.URL("/missing"));
    auto err = api.DoRequest(*bad, nullptr);
    EXPECT_TRUE(resp);
    EXPECT_FALSE(err);
    EXPECT_EQ(text, "remote: first\nremote: second\nremote: first\nremote: second\n");
}

TEST_F(ClientAgainstServer, ErrorBodyIsCappedAndTheRestDiscarded) {
    Server srv([](const Received& r) {
        size_t size = r.target == "/huge" ? 3 * client::kMaxErrorBody : client::kMaxErrorBody;
        return Reply(400, "Bad Request", {}, std::string(size, 'e'));
    });
    client::Real api = NoConfigClient();
    for (const char* path : {"/huge", "/exact"}) {
        auto req = client::NewRequest("GET", srv.URL(path));
        auto resp = api.DoRequest(*req, nullptr);
        ASSERT_FALSE(resp);
        // At most kMaxErrorBody bytes are read, of which the first few KiB are shown.
        const std::string shown(text::kShownTextBytes, 'e');
        EXPECT_EQ(resp.error().Message(), "got error from server: 400: " + shown + " ... [" +
                                              std::to_string(client::kMaxErrorBody - shown.size()) +
                                              " bytes not shown]")
            << path;
        EXPECT_TRUE(resp.error().IsPermanent());
    }
}

TEST_F(ClientAgainstServer, RetriesServerFailuresOnlyAndWrapsTwiceForTransport) {
    std::atomic<int> flaky{0};
    Server srv([&](const Received& r) {
        if (r.target == "/flaky" && ++flaky >= 3) return Reply(200, "OK", {}, "good");
        if (r.target == "/missing") return Reply(404, "Not Found");
        return Reply(503, "Service Unavailable", {}, r.target == "/flaky" ? "attempt failed" : "");
    });
    client::Real api = NoConfigClient();
    retrytest::FakeTime t;
    auto backoff = t.Make(0.5);

    // A sink handed to a retried exchange sees only the successful body.
    std::string body;
    int starts = 0;
    client::BodySink sink{[&](const client::Response&) -> common::Status {
                              ++starts;
                              body.clear();
                              return {};
                          },
                          [&](std::string_view d) -> common::Status {
                              body.append(d);
                              return {};
                          }};
    auto flakyReq = client::NewRequest("GET", srv.URL("/flaky"));
    auto ok = client::DoRequestWithBackoff(api, *flakyReq, &sink, backoff);
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_EQ(body, "good");
    EXPECT_EQ(starts, 1);

    auto down = client::NewRequest("GET", srv.URL("/down"));
    auto failed = client::DoRequestWithBackoff(api, *down, nullptr, backoff);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), "failed to make HTTP request: got error from server: 503: ");

    auto missing = client::NewRequest("GET", srv.URL("/missing"));
    auto notFound = client::DoRequestWithBackoff(api, *missing, nullptr, backoff);
    EXPECT_EQ(notFound.error().Message(), "failed to make HTTP request: got error from server: 404: ");

    int count[3] = {0, 0, 0};
    for (const auto& r : srv.Requests()) {
        if (r.target == "/flaky") ++count[0];
        if (r.target == "/down") ++count[1];
        if (r.target == "/missing") ++count[2];
    }
    EXPECT_EQ(count[0], 3);
    EXPECT_EQ(count[1], 6);
    EXPECT_EQ(count[2], 1);

    int port = srv.Port();
    auto refused = client::NewRequest("GET", "http://127.0.0.1:" + std::to_string(port == 1 ? 2 : 1) + "/x");
    auto transport = client::DoRequestWithBackoff(api, *refused, nullptr, backoff);
    ASSERT_FALSE(transport);
    EXPECT_EQ(transport.error().Message().rfind("failed to make HTTP request: failed to make HTTP request: GET ", 0),
              0u)
        << transport.error().Message();
}

}  // namespace

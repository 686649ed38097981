// Where a failed exchange puts the fault: the class the status record shows.

#include <gtest/gtest.h>

#include "client/client.hpp"
#include "client/transfer.hpp"

namespace {

using common::Fault;

TEST(ClientFault, OfStatus) {
    const std::pair<int, Fault> cases[] = {
        {404, Fault::NotFound}, {401, Fault::Auth},   {403, Fault::Auth},   {407, Fault::Proxy},
        {500, Fault::Server},   {503, Fault::Server}, {400, Fault::Server}, {429, Fault::Server},
    };
    for (const auto& [status, want] : cases) {
        EXPECT_EQ(client::FaultOfStatus(status), want) << status;
        EXPECT_EQ(client::ResponseError(status, {}, "").FaultKind(), want) << status;
    }
}

TEST(ClientFault, OfTransfer) {
    struct Case {
        CURLcode rc;
        long connectCode;
        bool viaProxy;
        Fault want;
    };
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, 0, false, Fault::Network},
        {CURLE_COULDNT_RESOLVE_HOST, 0, false, Fault::Network},
        {CURLE_OPERATION_TIMEDOUT, 0, false, Fault::Network},
        {CURLE_RECV_ERROR, 0, false, Fault::Network},
        // Through a proxy the connection is the proxy's; a refused CONNECT is its refusal.
        {CURLE_COULDNT_CONNECT, 0, true, Fault::Proxy},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, true, Fault::Proxy},
        {CURLE_RECV_ERROR, 403, true, Fault::Proxy},
        {CURLE_RECV_ERROR, 407, true, Fault::Proxy},
        {CURLE_OPERATION_TIMEDOUT, 0, true, Fault::Network},
        {CURLE_PEER_FAILED_VERIFICATION, 0, false, Fault::TLS},
        {CURLE_SSL_CACERT_BADFILE, 0, true, Fault::TLS},
        {CURLE_SSL_CONNECT_ERROR, 0, false, Fault::TLS},
        {CURLE_WEIRD_SERVER_REPLY, 0, false, Fault::Server},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client::FaultOfTransfer(c.rc, c.connectCode, c.viaProxy), c.want)
            << curl_easy_strerror(c.rc) << " connect " << c.connectCode << " proxy " << c.viaProxy;
}

TEST(ClientFault, OutermostMarkWinsAndSurvivesWrapping) {
    common::Error inner("GET: 404");
    inner.MarkFault(Fault::NotFound);
    EXPECT_EQ(common::Error::Wrap("failed to refresh: ", inner).FaultKind(), Fault::NotFound);
    auto outer = common::Error::Wrap("bad answer: ", inner);
    outer.MarkFault(Fault::Server);
    EXPECT_EQ(outer.FaultKind(), Fault::Server);
    EXPECT_EQ(common::Error("disk full").FaultKind(), Fault::Local);
}

}  // namespace

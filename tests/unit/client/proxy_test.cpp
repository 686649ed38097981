#include "client/proxy.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ClientProxy, PasswordsNeverShow) {
    struct Case {
        const char* proxy;
        const char* message;
        const char* want;
    };
    const Case cases[] = {
        {"http://puser:PPASS@127.0.0.1:80a", "Unsupported proxy syntax in 'http://puser:PPASS@127.0.0.1:80a'",
         "Unsupported proxy syntax in 'http://puser:xxxxx@127.0.0.1:80a'"},
        {"ftp://puser:PPASS@127.0.0.1:3128", "Unsupported proxy scheme for 'ftp://puser:PPASS@127.0.0.1:3128'",
         "Unsupported proxy scheme for 'ftp://puser:xxxxx@127.0.0.1:3128'"},
        {"http://puser:PPASS@[127.0.0.1", "Unsupported proxy syntax in 'http://puser:PPASS@[127.0.0.1'",
         "Unsupported proxy syntax in 'http://puser:xxxxx@[127.0.0.1'"},
        {"puser:PPASS@proxy:3128", "Could not resolve proxy: puser:PPASS@proxy",
         "Could not resolve proxy: puser:xxxxx@proxy"},
        {"http://puser:P%40SS@proxy:3128", "password P@SS and P%40SS", "password xxxxx and xxxxx"},
        {"http://proxy:3128", "Failed to connect to proxy port 3128", "Failed to connect to proxy port 3128"},
        {"http://puser@proxy:3128", "Failed to connect to proxy port 3128", "Failed to connect to proxy port 3128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        EXPECT_EQ(client::MaskProxy(c.message, c.proxy), c.want);
    }
    EXPECT_EQ(client::ShownProxy("http://puser:PPASS@127.0.0.1:3128"), "http://puser:xxxxx@127.0.0.1:3128");
    EXPECT_EQ(client::ShownProxy("puser:PPASS@127.0.0.1:3128"), "puser:xxxxx@127.0.0.1:3128");
    EXPECT_EQ(client::ProxyRefused("http://u:p@h:1"),
              "the proxy \"http://u:xxxxx@h:1\" refused the request: 407 Proxy Authentication Required");
}

}  // namespace

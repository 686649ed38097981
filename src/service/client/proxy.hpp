#pragma once
// Internal to the HTTP layer: the proxy as messages may show it. A proxy URL
// from the environment can carry a password, and libcurl repeats the URL in
// its errors ("Unsupported proxy syntax in '...'").

#include <string>
#include <string_view>

namespace client {

// The proxy URL with its password masked the way request URLs are; also for
// the scheme-less "user:pass@host:port" form.
std::string ShownProxy(std::string_view proxy);

// `message` with every appearance of the proxy URL replaced by its shown
// form, and any other appearance of its password (as given or decoded)
// masked as well.
std::string MaskProxy(std::string_view message, std::string_view proxy);

// The error text of a proxy that answered 407.
std::string ProxyRefused(std::string_view proxy);

}  // namespace client

/*
 * Finds the password inside a proxy URL and masks it, both in the URL itself and in free text that
 * repeats it, so error messages can name the proxy.
 */
#include "client/proxy.hpp"

#include <optional>

#include "text/escape.hpp"
#include "url/url.hpp"

namespace client {
namespace {

constexpr std::string_view kMask = "xxxxx";

// The password of the proxy URL as it stands in the text; none when it has none.
std::optional<std::string> PasswordOf(std::string_view proxy) {
    if (auto p = url::PasswordIn(proxy)) return std::string(*p);
    if (proxy.find("://") != std::string_view::npos) return std::nullopt;
    // The leading "//" marks what follows as an authority, so "user:pw@host:3128" can yield its
    // password too.
    const std::string withSlashes = "//" + std::string(proxy);
    if (auto p = url::PasswordIn(withSlashes)) return std::string(*p);
    return std::nullopt;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    // The search resumes after the inserted text; otherwise a password "x", which the mask
    // contains, would match forever.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

std::string ShownProxy(std::string_view proxy) {
    std::string shown(proxy);
    if (auto password = PasswordOf(proxy); password && !password->empty()) {
        const size_t at = shown.find(":" + *password + "@");
        if (at != std::string::npos) shown.replace(at + 1, password->size(), kMask);
    }
    return shown;
}

std::string MaskProxy(std::string_view message, std::string_view proxy) {
    std::string out(message);
    auto password = PasswordOf(proxy);
    if (!password || password->empty()) return out;
    // The whole URL goes first, since it no longer matches once its password is masked.
    ReplaceAll(out, proxy, ShownProxy(proxy));
    ReplaceAll(out, *password, kMask);
    // A password given as "p%40s" may also appear as "p@s".
    ReplaceAll(out, url::PercentDecode(*password), kMask);
    return out;
}

std::string ProxyRefused(std::string_view proxy) {
    return "the proxy " + text::Quote(ShownProxy(proxy)) + " refused the request: 407 Proxy Authentication Required";
}

}  // namespace client

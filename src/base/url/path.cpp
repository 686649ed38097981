// Path operations on URL values: dot segments, reference resolution, paths
// joined under a base, and the file name a URL stands for.

#include <algorithm>

#include "common/path.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "text/escape.hpp"
#include "url/internal.hpp"
#include "url/url.hpp"

namespace url {

// Takes segments off the front of `input` and moves the kept ones to `out`, each with the slash
// before it. Each branch shortens `input`, so the loop ends. "/a/b/../c" moves "/a" and "/b", then
// "/../c" becomes "/c" while "/b" is cut from `out`, which gives "/a/c".
std::string RemoveDotSegments(std::string_view in) {
    std::string input(in);
    std::string out;
    while (!input.empty()) {
        if (common::HasPrefix(input, "../")) {
            input.erase(0, 3);
        } else if (common::HasPrefix(input, "./") || common::HasPrefix(input, "/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (common::HasPrefix(input, "/../") || input == "/..") {
            input = input.size() == 3 ? "/" : input.substr(3);
            auto k = out.rfind('/');
            // With no slash in `out` the cut empties it, so ".." cannot climb above the start:
            // "a/../b" gives "/b".
            out.erase(k == std::string::npos ? 0 : k);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            size_t start = input[0] == '/' ? 1 : 0;
            auto next = input.find('/', start);
            if (next == std::string::npos) next = input.size();
            out += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return out;
}

URL ResolveReference(const URL& base, const URL& ref) {
    URL t;
    if (!ref.scheme.empty()) {
        t = ref;
        t.path = RemoveDotSegments(ref.path);
        return t;
    }
    if (ref.hasAuthority) {
        t = ref;
        t.path = RemoveDotSegments(ref.path);
    } else {
        t = base;
        t.hasFragment = false;
        t.fragment.clear();
        // A reference such as "#top" or "?x=1" keeps the path of `base` as it stands, and its
        // query too unless the reference has its own.
        if (ref.path.empty()) {
            if (ref.hasQuery) {
                t.hasQuery = true;
                t.rawQuery = ref.rawQuery;
            }
        } else {
            if (ref.path[0] == '/') {
                t.path = RemoveDotSegments(ref.path);
            } else {
                std::string merged;
                if (base.hasAuthority && base.path.empty()) {
                    merged = "/" + ref.path;
                } else {
                    // The last segment of the base path gives way to the reference: "/a/b" with
                    // "c" merges to "/a/c".
                    auto k = base.path.rfind('/');
                    merged = (k == std::string::npos ? "" : base.path.substr(0, k + 1)) + ref.path;
                }
                t.path = RemoveDotSegments(merged);
            }
            // Once the reference has a path, the base query is dropped even if the reference has
            // none.
            t.hasQuery = ref.hasQuery;
            t.rawQuery = ref.rawQuery;
        }
    }
    t.scheme = base.scheme;
    t.hasFragment = ref.hasFragment;
    t.fragment = ref.fragment;
    return t;
}

common::Result<URL> JoinPath(std::string_view base, const std::vector<std::string>& elems) {
    TRY_ASSIGN(auto joined, Parse(base));
    // Joined in raw form, so the escapes of the base path and the elements survive.
    std::vector<std::string> all{"/" + joined.path};
    all.insert(all.end(), elems.begin(), elems.end());
    std::string path = common::JoinPath(all);
    if (!elems.empty() && common::HasSuffix(elems.back(), "/") && !common::HasSuffix(path, "/")) path += '/';
    // Parse has checked the base only, so a broken escape in an element shows up here.
    if (auto bad = BadEscape(path); !bad.empty()) return common::Fail("invalid URL escape " + text::Quote(bad));
    joined.path = std::move(path);
    return joined;
}

common::Result<std::string> FileName(const URL& u) {
    // Decoding before the split makes "%2F" a separator: "/a%2Fb" gives "b".
    std::string name = common::BaseName(PercentDecode(u.path));
    // Control characters (NUL, newline, escape sequences) have no place in a
    // file name: they break listings and reach the terminal of whoever lists it.
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    // Without the cast to unsigned char, UTF-8 bytes from 0x80 up would count as control
    // characters where char is signed.
    if (std::ranges::any_of(name, control)) return common::Fail("invalid file name " + text::Quote(name));
    return name;
}

}  // namespace url

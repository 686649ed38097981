/*
 * Rewrites slash-separated paths as text alone. CleanPath keeps a stack of views into its input
 * and joins them at the end; JoinPath glues its elements together and leaves the tidying to
 * CleanPath, while BaseName only cuts.
 */
#include "common/path.hpp"

namespace common {

std::string CleanPath(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p.front() == '/';
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // A leading ".." has nothing to cancel, so a relative path keeps it and a rooted one
            // drops it: "a/../../b" gives "../b", "/a/../../b" gives "/b".
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else if (!rooted)
                out.push_back(seg);
            continue;
        }
        out.push_back(seg);
    }
    std::string result = rooted ? "/" : "";
    for (size_t k = 0; k < out.size(); ++k) {
        if (k) result += '/';
        result += out[k];
    }
    return result.empty() ? "." : result;
}

std::string JoinPath(const std::vector<std::string>& elems) {
    std::string joined;
    bool any = false;
    for (const auto& e : elems) {
        // Skipped before the separator is added, so an empty first element cannot make the path
        // rooted.
        if (e.empty()) continue;
        if (any) joined += '/';
        joined += e;
        any = true;
    }
    return any ? CleanPath(joined) : "";
}

std::string BaseName(std::string_view p) {
    if (p.empty()) return ".";
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return "/";
    size_t k = p.rfind('/');
    return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

}  // namespace common

/*
 * Maps product IDs to .repo file names in a directory and back. Check turns raw text into a
 * ProductID, which the path builders put between a fixed prefix and suffix. RecordedProducts
 * reverses this, cutting the IDs out of the names it lists.
 */
#include "repofile/repofile.hpp"

#include "common/fs.hpp"
#include "common/path.hpp"
#include "common/strings.hpp"
#include "text/escape.hpp"

namespace repofile {

common::Result<ProductID> ProductID::Check(std::string id) {
    const char* reason = nullptr;
    // A "/" would put the file in another directory: "a/b" would give quarn-a/b.repo. The empty ID
    // passes, and FilePath names its file quarn.repo.
    if (id == "." || id == "..")
        reason = "must not be \".\" or \"..\"";
    else if (id.find('/') != std::string::npos)
        reason = "must not contain \"/\"";
    else if (id.find('\0') != std::string::npos)
        reason = "must not contain a NUL byte";
    if (reason != nullptr) return common::Fail("invalid product ID " + text::Quote(id) + ": " + reason);
    return ProductID(std::move(id));
}

std::string FilePath(const std::string& dir, const ProductID& id) {
    std::string name = id.Text().empty() ? "quarn.repo" : "quarn-" + id.Text() + ".repo";
    return common::JoinPath({dir, name});
}

bool IsFileName(std::string_view name) {
    if (name == "quarn.repo") return true;
    constexpr std::string_view kPrefix = "quarn-", kSuffix = ".repo";
    // Strictly longer, so quarn-.repo, with nothing in between, does not match.
    return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

std::string RecordedFilePath(const std::string& dir, const ProductID& id) {
    return dir + "/quarn-" + id.Text() + ".repo";
}

RecordedSet RecordedProducts(const std::string& dir) {
    constexpr std::string_view kPrefix = "quarn-", kSuffix = ".repo";
    auto recorded = [&](std::string_view name) {
        // Exactly 11 characters is enough here: quarn-.repo yields the empty ID, as
        // RecordedFilePath writes it.
        if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
            return false;
        std::string_view id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        return id != "." && id != "..";
    };
    RecordedSet ids;
    auto names = common::ListDir(dir, recorded);
    // A listing that fails looks the same to the caller as no recorded products.
    if (!names) return ids;
    for (const auto& name : *names)
        ids.insert(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    return ids;
}

}  // namespace repofile

#pragma once
// The products' repository files: the check that lets a product ID name one,
// made once where an ID enters a command, and the file names in the
// repository directory (/etc/yum.repos.d on a host).

#include <compare>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace repofile {

// A product ID that passed the check: it names one file in the repository
// directory and one segment of a service path, so it holds no "/" and no
// NUL and is neither "." nor "..". The empty ID (the deprecated dnf without
// arguments) passes.
class ProductID {
public:
    // Fails with "invalid product ID %q: <reason>".
    static common::Result<ProductID> Check(std::string text);

    const std::string& Text() const { return text_; }
    auto operator<=>(const ProductID&) const = default;  // byte order of the text

private:
    explicit ProductID(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The file enable writes: "quarn-ID.repo" in `dir`, or the older "quarn.repo"
// for the empty ID.
std::string FilePath(const std::string& dir, const ProductID& id);

// True for the names FilePath gives ("quarn-ID.repo", "quarn.repo"): the
// only files of the repository directory that are ours.
bool IsFileName(std::string_view name);

// The file of a recorded product as disable removes it and list looks for
// it: always "quarn-ID.repo" (so never the older file), put after `dir` as it
// is, never cleaned.
std::string RecordedFilePath(const std::string& dir, const ProductID& id);

// The IDs whose RecordedFilePath in `dir` exists (as stat finds it), read
// from the directory at once; none when it cannot be read. An ID that fails
// the check is never among them.
using RecordedSet = std::set<std::string, std::less<>>;
RecordedSet RecordedProducts(const std::string& dir);

}  // namespace repofile

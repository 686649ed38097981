/*
 * Compares two client records field by field, down to each enabled product's options, so that a
 * record written and read back can be held against its source.
 */
#pragma once
// Equality of the stored parts of a client record (product IDs live in memory only).

#include "clientconfig/clientconfig.hpp"

namespace fuzz {

inline bool SameOptions(const clientconfig::EnableOptions& a, const clientconfig::EnableOptions& b) {
    return a.Provider == b.Provider && a.OSInfo == b.OSInfo && a.RepoIDs == b.RepoIDs && a.ServerOpts == b.ServerOpts;
}

inline bool SameRecord(const clientconfig::ClientConfig& a, const clientconfig::ClientConfig& b) {
    if (a.UserName != b.UserName || a.UserToken != b.UserToken || a.Organization != b.Organization ||
        a.OrgToken != b.OrgToken || a.Server != b.Server || a.EnabledProducts.size() != b.EnabledProducts.size())
        return false;
    // The iterators move in step and only `ia` is tested for its end; the size check above keeps
    // `ib` from running past the last product of `b`.
    for (auto ia = a.EnabledProducts.begin(), ib = b.EnabledProducts.begin(); ia != a.EnabledProducts.end(); ++ia, ++ib)
        if (ia->first != ib->first || !SameOptions(ia->second, ib->second)) return false;
    return true;
}

}  // namespace fuzz

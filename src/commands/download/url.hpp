#pragma once
// URL path handling shared by download and upload: service paths joined under
// the server's own path, and the local file name a download URL stands for.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace download {

// `base` with `elems` joined onto its path: the base path stays as the prefix,
// elements are joined with single slashes, empty ones skipped, "." and ".."
// resolved, a trailing slash of the last element kept. Percent-escapes already
// in the text stay as they are; characters that cannot stand in a path are
// percent-encoded. Scheme, user information, host, query and fragment of
// `base` are kept. Fails when `base` is no URL or an element holds a broken
// percent-escape.
common::Result<std::string> JoinURLPath(std::string_view base, const std::vector<std::string>& elems);

// The last element of the URL's percent-decoded path ("+" stays "+"); an empty
// path gives ".", a path of slashes only "/". Fails for an unparsable URL and
// for a name that holds a NUL byte.
common::Result<std::string> FilenameFromURL(std::string_view url);

}  // namespace download

#pragma once
// The account the process runs as, for the commands that only root may run.

#include <sys/types.h>
#include <string>

#include "common/error.hpp"

namespace common {

// The login name of `uid` from the account database; an error when the
// database has no entry for it or cannot be read.
Result<std::string> AccountName(uid_t uid);

// Fails unless the account of the process's real uid is named exactly "root":
// "could not obtain uid: %w" when the lookup fails, "must be run as root"
// otherwise. The name is what counts, not the number.
Status RequireRoot();
Status RequireRootFor(uid_t uid);

}  // namespace common

#include "host/host.hpp"

#include <cerrno>

#include "common/tempfiles.hpp"
#include "common/try.hpp"
#include "debug/debug.hpp"
#include "repofile/repofile.hpp"

namespace host {
namespace {

// The notice of a run that waits for `holder` (0: not known yet).
std::string WaitMessage(pid_t holder) {
    const std::string who = holder > 0 ? " (PID " + std::to_string(holder) + ")" : "";
    return "Waiting for another quarn process" + who + " to finish...\n";
}

}  // namespace

common::Result<common::FileLock> LockState(const Host& h) {
    TRY_ASSIGN(auto lock, h.config.Lock([&h](pid_t holder) { h.io.err(WaitMessage(holder)); }));
    // Only our own files' leftovers: the directory is shared with other
    // packages. A directory not made yet holds none.
    auto removed = common::RemoveStaleTempFiles(h.paths.repoDir, repofile::IsFileName);
    if (!removed && removed.error().Errno() != ENOENT)
        debug::Printf("could not remove stale temporary files: %s\n", removed.error());
    else if (removed && *removed > 0)
        debug::Printf("removed %d stale temporary file(s) in %s\n", *removed, h.paths.repoDir);
    return lock;
}

}  // namespace host

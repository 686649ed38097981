#include "host/host.hpp"

#include <cerrno>
#include <set>

#include "common/tempfiles.hpp"
#include "common/try.hpp"
#include "debug/debug.hpp"
#include "repofile/repofile.hpp"
#include "url/url.hpp"

namespace host {
namespace {

// The notice of a run that waits for `holder` (0: not known yet).
std::string WaitMessage(pid_t holder) {
    const std::string who = holder > 0 ? " (PID " + std::to_string(holder) + ")" : "";
    return "Waiting for another quarn process" + who + " to finish...\n";
}

// The server as the status shows it: no user name or password.
std::string ShownServer(const std::string& server) {
    if (server.empty()) return server;
    auto u = url::Parse(server);
    return u ? u->String(false) : url::Redact(server);
}

common::Status WriteStatus(const Host& h, const status::Journal& journal) {
    // Quietly: a wait here is short, and the command's output is fixed.
    TRY_ASSIGN(auto lock, h.config.Lock([](pid_t) {}));
    status::Record rec = h.status.Load();
    std::optional<std::set<std::string>> recorded;
    if (auto cfg = h.config.Load()) {
        recorded.emplace();
        for (const auto& entry : cfg->EnabledProducts) recorded->insert(entry.first);
        rec.server = ShownServer(cfg->Server);
    }
    journal.ApplyTo(rec, recorded);
    const size_t enabled = recorded ? recorded->size() : rec.products.size();
    // Each file on its own: one that cannot be written does not keep the other.
    auto saved = h.status.Save(rec);
    auto metrics = h.status.SaveMetrics(rec, enabled);
    if (!saved) return common::Wrapf("could not write the status record: ", saved.error());
    if (!metrics) return common::Wrapf("could not write the metrics: ", metrics.error());
    return common::Ok();
}

}  // namespace

void RecordStatus(const Host& h, const status::Journal& journal) {
    auto st = WriteStatus(h, journal);
    if (!st && debug::Enabled()) h.io.err(st.error().Message() + "\n");
}

common::Status RunRecorded(const Host& h, std::string name,
                           const std::function<common::Status(status::Journal&)>& work) {
    status::Journal journal;
    const auto start = status::Now();
    auto st = work(journal);
    journal.Command(std::move(name), start, status::Now(), st);
    RecordStatus(h, journal);
    return st;
}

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

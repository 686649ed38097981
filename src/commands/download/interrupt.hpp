#pragma once
// An interrupted download leaves nothing behind: while a RemoveOnSignal lives,
// SIGINT, SIGTERM and SIGHUP stop the run's transfers and remove its temp
// folder before they end the process, and SIGPIPE is ignored, so that a
// reader of the output that goes away (`| head -c 1`, a dropped session)
// makes the write fail (EPIPE) and the run end as a failure that cleans up.

#include <signal.h>

#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "common/fs.hpp"

namespace download {

// The signals are blocked in the creating thread, and so in every thread it
// starts afterwards; one thread of its own takes them, removes `path` and ends
// the process by the same signal, so the exit status still tells what ended
// it. First it requests the stop that Stop() hands out, so that the transfers
// end instead of writing on while the folder goes. A signal the process was
// started ignoring (nohup) stays ignored. Create it before the threads of the
// transfer start.
class RemoveOnSignal {
public:
    static common::Result<std::unique_ptr<RemoveOnSignal>> Start(std::string path);
    // Stops the waiting thread and unblocks the signals; one that arrived
    // meanwhile is handled as above. SIGPIPE gets its former action back.
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

    // Requested when a signal arrives.
    std::stop_token Stop() const { return stop_.get_token(); }

private:
    explicit RemoveOnSignal(std::string path) : path_(std::move(path)) {}
    void Wait();
    // Stops the transfers, removes the folder and ends the process by `sig`;
    // does not return.
    [[noreturn]] void Die(int sig);

    std::string path_;
    std::stop_source stop_;
    sigset_t signals_{};
    sigset_t oldMask_{};
    struct sigaction oldPipe_ {};
    common::UniqueFd signalFd_;
    common::UniqueFd wake_;  // written to stop the waiting thread
    std::thread thread_;
};

}  // namespace download

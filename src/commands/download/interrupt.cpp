/*
 * Turns termination signals into an orderly end by blocking them and reading them from a signalfd.
 * Start prepares the descriptors, the SIGPIPE action and the mask, then launches a thread that
 * sleeps in poll until a signal or the destructor's wake-up arrives. A signal leads to Die, called
 * from that thread or, for a late one, from the destructor. Without one the destructor joins the
 * thread and restores the mask and the SIGPIPE action.
 */
#include "download/interrupt.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace download {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool Ignored(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The signal waiting on `fd`, or 0.
int TakeSignal(int fd) {
    // The descriptor is non-blocking, so with nothing pending the read fails and the result is 0;
    // the destructor relies on this to not hang.
    signalfd_siginfo info{};
    ssize_t n = ::read(fd, &info, sizeof info);
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

}  // namespace

common::Result<std::unique_ptr<RemoveOnSignal>> RemoveOnSignal::Start(std::string path) {
    std::unique_ptr<RemoveOnSignal> g(new RemoveOnSignal(std::move(path)));
    sigemptyset(&g->signals_);
    for (int sig : kSignals)
        if (!Ignored(sig)) sigaddset(&g->signals_, sig);
    g->signalFd_.reset(::signalfd(-1, &g->signals_, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!g->signalFd_) return common::FailErrno("signalfd: ", errno);
    g->wake_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!g->wake_) return common::FailErrno("eventfd: ", errno);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, &g->oldPipe_) != 0) return common::FailErrno("sigaction: ", errno);
    // Has to come before the thread starts, which inherits this mask. The call returns its error
    // number instead of setting errno.
    if (int err = ::pthread_sigmask(SIG_BLOCK, &g->signals_, &g->oldMask_); err != 0) {
        ::sigaction(SIGPIPE, &g->oldPipe_, nullptr);
        return common::FailErrno("pthread_sigmask: ", err);
    }
    try {
        // The raw pointer survives the move of the unique_ptr to the caller, since the object
        // keeps its address.
        g->thread_ = std::thread([raw = g.get()] { raw->Wait(); });
    } catch (const std::system_error& e) {
        ::pthread_sigmask(SIG_SETMASK, &g->oldMask_, nullptr);
        ::sigaction(SIGPIPE, &g->oldPipe_, nullptr);
        return common::Fail(std::string("failed to start the signal thread: ") + e.what());
    }
    return g;
}

RemoveOnSignal::~RemoveOnSignal() {
    const uint64_t one = 1;
    if (thread_.joinable()) {
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    // Taken before the old mask returns: unblocking first could let a pending signal end the
    // process with the folder still there.
    if (int sig = TakeSignal(signalFd_.get()); sig != 0) Die(sig);
    ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
}

void RemoveOnSignal::Wait() {
    pollfd fds[] = {{signalFd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake-up goes first; a signal ready at the same time is left for the destructor to
        // take after the join.
        if (fds[1].revents != 0) return;
        if (int sig = TakeSignal(signalFd_.get()); sig != 0) Die(sig);
    }
}

void RemoveOnSignal::Die(int sig) {
    stop_.request_stop();
    (void)common::RemoveTree(path_);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // not reached: the default action of these signals ends the process
}

}  // namespace download

#include "common/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/fs.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "text/escape.hpp"

extern char** environ;

namespace common {
namespace {

// A started child that is waited for on every way out; a child left running
// when its owner gives up early is killed first so the wait cannot hang.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        (void)Wait();
    }
    // The raw wait status.
    Result<int> Wait() {
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, 0);
            if (r == pid_) break;
            if (r < 0 && errno == EINTR) continue;
            int err = errno;
            pid_ = -1;
            return FailErrno("wait: ", err);
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

Result<std::pair<UniqueFd, UniqueFd>> MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return FailErrno("pipe: ", errno);
    return std::make_pair(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

std::string SignalText(int sig) {
    const char* name = ::strsignal(sig);
    std::string text = name ? name : "signal " + std::to_string(sig);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

Error StatusError(int status) {
    if (WIFEXITED(status)) return Error("exit status " + std::to_string(WEXITSTATUS(status)));
    if (WIFSIGNALED(status)) {
        std::string msg = "signal: " + SignalText(WTERMSIG(status));
        if (WCOREDUMP(status)) msg += " (core dumped)";
        return Error(msg);
    }
    return Error("unknown wait status " + std::to_string(status));
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* env = std::getenv("PATH");
    std::string pathList = env ? env : "/usr/bin:/bin";
    for (const auto& dir : Split(pathList, ":")) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return Fail("exec: " + text::Quote(name) + ": executable file not found in $PATH");
}

namespace {

// What the child needs after fork, prepared before it: from then on only
// async-signal-safe calls are made.
struct ChildSetup {
    const char* path;
    char* const* argv;
    int nullFd;
    int outFd;
    int errReportFd;  // carries the child's errno when it cannot exec
    ChildStderr stderrMode;
};

[[noreturn]] void ReportAndExit(int errReportFd) {
    int err = errno;
    (void)!::write(errReportFd, &err, sizeof err);
    ::_exit(127);
}

[[noreturn]] void ExecChild(const ChildSetup& s) {
    // A pipe the child writes to must end it the ordinary way.
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(s.nullFd, 0) < 0 || ::dup2(s.outFd, 1) < 0) ReportAndExit(s.errReportFd);
    int stderrTarget = s.stderrMode == ChildStderr::Merge     ? s.outFd
                       : s.stderrMode == ChildStderr::Discard ? s.nullFd
                                                              : -1;
    if (stderrTarget >= 0 && ::dup2(stderrTarget, 2) < 0) ReportAndExit(s.errReportFd);
    // execve, not execvp: no shell is tried for a file without an interpreter line.
    ::execve(s.path, s.argv, environ);
    ReportAndExit(s.errReportFd);
}

// The started child's exec report, then its output, then its exit status.
Result<std::string> Collect(Child& child, UniqueFd errReport, UniqueFd out, const std::string& prog) {
    int childErr = 0;
    if (auto n = ReadSome(errReport.get(), &childErr, sizeof childErr); n && *n == sizeof childErr) {
        (void)child.Wait();
        return FailErrno("fork/exec " + prog + ": ", childErr);
    }
    std::string output;
    auto readStatus = ReadAll(out.get(), output);
    out.reset();
    TRY(readStatus);  // the child is killed and reaped

    TRY_ASSIGN(auto status, child.Wait());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
    return Fail(StatusError(status));
}

}  // namespace

Result<std::string> RunCapture(const std::vector<std::string>& argv, const RunOptions& opts) {
    if (argv.empty()) return Fail("exec: no command");
    TRY_ASSIGN(auto prog, LookPath(argv[0]));

    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull) return FailErrno("open /dev/null: ", errno);
    TRY_ASSIGN(auto outPipe, MakePipe());
    // Closed by a successful exec.
    TRY_ASSIGN(auto errPipe, MakePipe());

    const ChildSetup setup{prog.c_str(),         cargv.data(),         devNull.get(),
                           outPipe.second.get(), errPipe.second.get(), opts.stderrMode};
    pid_t pid = ::fork();
    if (pid < 0) return FailErrno("fork/exec " + prog + ": ", errno);
    if (pid == 0) ExecChild(setup);

    Child child(pid);
    outPipe.second.reset();
    errPipe.second.reset();
    return Collect(child, std::move(errPipe.first), std::move(outPipe.first), prog);
}

}  // namespace common

#include "common/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "common/strings.hpp"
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
    struct stat st{};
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

Result<std::string> RunCapture(const std::vector<std::string>& argv, const RunOptions& opts) {
    if (argv.empty()) return Fail("exec: no command");
    auto prog = LookPath(argv[0]);
    if (!prog) return std::unexpected(prog.error());

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull) return FailErrno("open /dev/null: ", errno);
    auto outPipe = MakePipe();
    if (!outPipe) return std::unexpected(outPipe.error());
    // Carries the child's errno when exec fails; closed by a successful exec.
    auto errPipe = MakePipe();
    if (!errPipe) return std::unexpected(errPipe.error());

    const int nullFd = devNull.get();
    const int outFd = outPipe->second.get();
    const int errReportFd = errPipe->second.get();
    const ChildStderr stderrMode = opts.stderrMode;
    const char* path = prog->c_str();

    pid_t pid = ::fork();
    if (pid < 0) return FailErrno("fork/exec " + *prog + ": ", errno);
    if (pid == 0) {
        // A pipe the child writes to must end it the ordinary way.
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(nullFd, 0) < 0 || ::dup2(outFd, 1) < 0) {
            int err = errno;
            (void)!::write(errReportFd, &err, sizeof err);
            ::_exit(127);
        }
        int stderrTarget = stderrMode == ChildStderr::Merge ? outFd
                         : stderrMode == ChildStderr::Discard ? nullFd : -1;
        if (stderrTarget >= 0 && ::dup2(stderrTarget, 2) < 0) {
            int err = errno;
            (void)!::write(errReportFd, &err, sizeof err);
            ::_exit(127);
        }
        // execve, not execvp: no shell is tried for a file without an
        // interpreter line.
        ::execve(path, cargv.data(), environ);
        int err = errno;
        (void)!::write(errReportFd, &err, sizeof err);
        ::_exit(127);
    }

    Child child(pid);
    outPipe->second.reset();
    errPipe->second.reset();

    int childErr = 0;
    if (auto n = ReadSome(errPipe->first.get(), &childErr, sizeof childErr); n && *n == sizeof childErr) {
        (void)child.Wait();
        return Fail(Error::FromErrno("fork/exec " + *prog + ": " + std::strerror(childErr), childErr));
    }

    std::string output;
    auto readStatus = ReadAll(outPipe->first.get(), output);
    outPipe->first.reset();
    if (!readStatus) return std::unexpected(readStatus.error());  // the child is killed and reaped

    auto status = child.Wait();
    if (!status) return std::unexpected(status.error());
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return output;
    return Fail(StatusError(*status));
}

}  // namespace common

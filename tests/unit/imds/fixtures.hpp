#pragma once
// Test helpers: a temporary directory, and the fake metadata service
// (devserver/fake_imds.py) run as a child on a free loopback port.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "imds/imds.hpp"

extern char** environ;

namespace imdstest {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "imds-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The top of the source tree, given by the build: __FILE__ may be relative
// (a compiler cache can rewrite it), which ties the tests to one working directory.
inline std::string SourceDir() { return QUARN_SOURCE_DIR; }

// One request as the fake service logged it.
struct LoggedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> HeaderNames() const {
        std::vector<std::string> names;
        for (const auto& h : headers) names.push_back(h.first);
        return names;
    }
};

// The fake metadata service with the given arguments (e.g. {"--mode", "aws"}).
// Started in the constructor; killed and waited for in the destructor.
class FakeIMDS {
public:
    explicit FakeIMDS(const std::vector<std::string>& args) {
        logPath_ = dir_.Path() + "/requests.jsonl";
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         SourceDir() + "/devserver/fake_imds.py",
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         "0",
                                         "--log",
                                         logPath_};
        argv.insert(argv.end(), args.begin(), args.end());
        Start(argv);
    }
    ~FakeIMDS() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    FakeIMDS(const FakeIMDS&) = delete;
    FakeIMDS& operator=(const FakeIMDS&) = delete;

    bool Ok() const { return port_ > 0; }
    std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Every collector pointed at this one service.
    imds::Endpoints AllClouds() const {
        imds::Endpoints ep;
        ep.AWS = ep.Azure = ep.GCP = ep.OCI = BaseURL();
        return ep;
    }
    std::vector<LoggedRequest> Requests() const {
        std::vector<LoggedRequest> out;
        std::ifstream in(logPath_);
        std::string line;
        while (std::getline(in, line)) {
            auto j = nlohmann::json::parse(line);
            LoggedRequest r{j["method"], j["path"], {}};
            for (const auto& h : j["headers"]) r.headers.emplace_back(h[0], h[1]);
            out.push_back(std::move(r));
        }
        return out;
    }

private:
    void Start(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::vector<char*> cargv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The first line is "LISTENING <port>"; read it byte by byte so nothing
        // after it is consumed.
        std::string line;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        if (line.rfind("LISTENING ", 0) == 0) port_ = std::atoi(line.c_str() + 10);
    }

    TempDir dir_;
    std::string logPath_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A clock that always reads 2024-03-05T06:07:08.5+01:00.
inline imds::LocalTime FixedTime() {
    using namespace std::chrono;
    imds::LocalTime t;
    t.Seconds = sys_days{year{2024} / 3 / 5} + hours(5) + minutes(7) + seconds(8);
    t.Nanos = milliseconds(500);
    t.UTCOffset = hours(1);
    return t;
}
inline constexpr const char* kFixedTimeText = "2024-03-05T06:07:08.5+01:00";

}  // namespace imdstest

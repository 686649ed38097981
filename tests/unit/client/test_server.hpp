#pragma once
// A loopback HTTP/1.1 server for the client tests: it records every request
// with the connection it came on and answers with whatever the test's handler
// returns (a whole raw response).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testserver {

struct Received {
    int connection = 0;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string Header(const std::string& name) const {
        for (const auto& [k, v] : headers) {
            if (k.size() != name.size()) continue;
            bool same = true;
            for (size_t i = 0; i < k.size() && same; ++i) same = std::tolower(k[i]) == std::tolower(name[i]);
            if (same) return v;
        }
        return "";
    }
    bool HasHeader(const std::string& name) const {
        for (const auto& [k, v] : headers) {
            std::string a = k, b = name;
            for (auto& c : a) c = static_cast<char>(std::tolower(c));
            for (auto& c : b) c = static_cast<char>(std::tolower(c));
            if (a == b) return true;
        }
        return false;
    }
};

// A raw response with Content-Length filled in (unless `headers` sets
// Transfer-Encoding).
inline std::string Reply(int status, const std::string& reason,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::string& body = "") {
    std::string out = "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + "\r\n";
    bool chunked = false;
    for (const auto& [k, v] : headers) {
        out += k + ": " + v + "\r\n";
        if (k == "Transfer-Encoding") chunked = true;
    }
    if (chunked) {
        out += "\r\n";
        if (!body.empty()) {
            char len[32];
            std::snprintf(len, sizeof len, "%zx\r\n", body.size());
            out += len + body + "\r\n";
        }
        return out + "0\r\n\r\n";
    }
    return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Server {
public:
    using Handler = std::function<std::string(const Received&)>;

    explicit Server(Handler handler) : handler_(std::move(handler)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_, 64);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    ~Server() {
        stop_ = true;
        acceptor_.join();
        {
            std::lock_guard lock(mu_);
            for (int fd : open_) shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
        close(listen_);
    }

    int Port() const { return port_; }
    std::string URL(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }
    std::vector<Received> Requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    int Connections() const { return connections_.load(); }

private:
    void AcceptLoop() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int id = ++connections_;
            std::lock_guard lock(mu_);
            open_.push_back(fd);
            workers_.emplace_back([this, fd, id] { Serve(fd, id); });
        }
    }

    static bool ReadMore(int fd, std::string& buf) {
        char tmp[65536];
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
        return true;
    }

    void Serve(int fd, int id) {
        std::string buf;
        for (;;) {
            size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos)
                if (!ReadMore(fd, buf)) return Close(fd);
            Received r;
            r.connection = id;
            std::string head = buf.substr(0, end);
            buf.erase(0, end + 4);
            size_t lineEnd = head.find("\r\n");
            std::string first = head.substr(0, lineEnd);
            auto sp1 = first.find(' ');
            auto sp2 = first.rfind(' ');
            r.method = first.substr(0, sp1);
            r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
            size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
            while (pos < head.size()) {
                size_t e = head.find("\r\n", pos);
                if (e == std::string::npos) e = head.size();
                std::string line = head.substr(pos, e - pos);
                auto colon = line.find(':');
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                r.headers.emplace_back(line.substr(0, colon), value);
                pos = e + 2;
            }
            size_t want = r.HasHeader("Content-Length") ? std::stoul(r.Header("Content-Length")) : 0;
            while (buf.size() < want)
                if (!ReadMore(fd, buf)) return Close(fd);
            r.body = buf.substr(0, want);
            buf.erase(0, want);
            {
                std::lock_guard lock(mu_);
                requests_.push_back(r);
            }
            std::string resp = handler_(r);
            for (size_t off = 0; off < resp.size();) {
                ssize_t n = send(fd, resp.data() + off, resp.size() - off, MSG_NOSIGNAL);
                if (n <= 0) return Close(fd);
                off += static_cast<size_t>(n);
            }
            if (resp.find("Connection: close\r\n") != std::string::npos) return Close(fd);
        }
    }

    void Close(int fd) {
        std::lock_guard lock(mu_);
        std::erase(open_, fd);
        close(fd);
    }

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::vector<std::thread> workers_;
    std::vector<int> open_;
    std::vector<Received> requests_;
};

}  // namespace testserver

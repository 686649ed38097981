#include "download/download.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/http.hpp"
#include "clientconfig/clientconfig.hpp"
#include "common/fs.hpp"
#include "common/path.hpp"
#include "common/strings.hpp"
#include "debug/debug.hpp"
#include "download/files.hpp"
#include "download/plan.hpp"
#include "download/url.hpp"

namespace download {
namespace {

using common::Result;
using common::Status;

// A chunk is tried this often, waiting 0.25 s, 0.5 s, 1 s, 2 s (each +-50 %) in between.
constexpr int kChunkAttempts = 5;
constexpr std::chrono::milliseconds kFirstBackoff{250};
// Bytes gathered per thread before one positioned write.
constexpr size_t kWriteBuffer = 128 * 1024;

constexpr const char* kLongHelp =
    "Download a single file from Quarn.\n\nThere are two ways to use this command:\n"
    "1. Provide the direct URL to the file using --url.\n"
    "2. Provide a product, repo, and file path to locate the file in the Quarn system.\n\n"
    "The --url flag is mutually exclusive with --product, --repo, and --file.\n\n"
    "You can also control the number of concurrent downloads with the --concurrency flag.";

std::string ExampleText() {
    std::string host = clientconfig::kDefaultServer;
    if (auto k = host.find("://"); k != std::string::npos) host.erase(0, k + 3);
    const std::string structured =
        "quarn download -p vela-5.2 -r vela-main-5.2.x86_64 -f Packages/a/accel-config-4.1.3-2.el9.i686.rpm";
    return "\n# Direct URL download\n"
           "quarn download -u https://{user}:{token}@" + host +
           "/download/vela-5.2/vela-main-5.2.x86_64/Packages/a/accel-config-4.1.3-2.el9.i686.rpm\n\n"
           "# Structured download from Quarn\n" + structured + "\n\n"
           "# Structured download with 5 concurrent threads\n" + structured + " -c 5";
}

std::string Num(int64_t v) { return std::to_string(v); }
long long LL(int64_t v) { return static_cast<long long>(v); }

struct Options {
    std::string url;
    std::string product;
    std::string repo;
    std::string file;
    int16_t concurrency = kDefaultConcurrency;
};

// Where the file comes from and the credentials to send (empty: none).
struct Target {
    std::string url;
    std::string user;
    std::string token;
};

Result<Target> resolveTarget(const host::Host& h, const Options& o) {
    if (!o.url.empty()) return Target{o.url, "", ""};
    auto cfg = h.config.Load();
    if (!cfg) return common::Wrapf("failed to load config: ", cfg.error());
    if (cfg->Server.empty())
        return common::Fail("request cannot be made until you log in using `quarn login` command");
    auto url = JoinURLPath(cfg->Server, {"/download/", o.product, o.repo, o.file});
    if (!url) return common::Wrapf("failed to create url path: ", url.error());
    return Target{*url, cfg->UserName, cfg->UserToken};
}

int effectiveConcurrency(const common::Streams& io, int16_t requested) {
    if (requested >= kMinConcurrency && requested <= kMaxConcurrency) return requested;
    io.out("concurrency must be between " + Num(kMinConcurrency) + " and " + Num(kMaxConcurrency) +
           " but provided " + Num(requested) + "\n");
    io.out("Using default concurrency " + Num(kDefaultConcurrency) + "\n");
    return kDefaultConcurrency;
}

void setCredentials(client::Request& req, const Target& t) {
    if (!t.user.empty() && !t.token.empty()) req.SetBasicAuth(t.user, t.token);
}

// What every fetch of one run shares; nothing in it changes while workers run.
struct Transfer {
    client::API* api = nullptr;        // safe to share between the workers
    const common::Streams* io = nullptr;
    Target target;
    int64_t size = 0;
    int64_t chunks = 0;
    int fd = -1;
    std::atomic<bool> stop{false};
    mutable std::mutex writeMu;  // one positioned write at a time
};

// Streams one response body to the bytes [offset, offset + expected) of the
// file, refusing anything beyond them. Pieces are gathered into writes of
// kWriteBuffer bytes, and writes are taken one at a time: every write holds
// the file's inode lock, and writers that meet there spin in the kernel, which
// on a small machine costs more CPU than the copying itself.
class RangeWriter {
public:
    // The sink's callbacks run on the thread that sends the request, the one making the writer.
    RangeWriter(const Transfer& t, int64_t offset, int64_t expected)
        : t_(t), offset_(offset), expected_(expected), buf_(ThreadBuffer()) {}

    Status Write(std::string_view piece) {
        if (t_.stop.load(std::memory_order_relaxed)) return common::Fail("download cancelled");
        if (static_cast<int64_t>(piece.size()) > expected_ - received_)
            return common::Fail("server sent more than the " + Num(expected_) + " bytes asked for");
        received_ += static_cast<int64_t>(piece.size());
        Buffer& buf = buf_;
        while (!piece.empty()) {
            size_t n = std::min(piece.size(), kWriteBuffer - buf.used);
            std::memcpy(buf.data.get() + buf.used, piece.data(), n);
            buf.used += n;
            piece.remove_prefix(n);
            if (buf.used == kWriteBuffer) {
                if (auto st = Flush(); !st) return st;
            }
        }
        return common::Ok();
    }

    // Writes what is still gathered and checks that the whole range arrived.
    Status Finish() {
        if (auto st = Flush(); !st) return st;
        if (received_ != expected_)
            return common::Fail("body ended after " + Num(received_) + " of " + Num(expected_) + " bytes");
        return common::Ok();
    }

    std::function<void(int64_t)> onProgress;

private:
    struct Buffer {
        std::unique_ptr<char[]> data;
        size_t used = 0;
    };
    // One buffer per thread, reused (emptied) for every body the thread fetches.
    static Buffer& ThreadBuffer() {
        thread_local Buffer buf;
        if (!buf.data) buf.data = std::make_unique<char[]>(kWriteBuffer);
        buf.used = 0;
        return buf;
    }
    Status Flush() {
        Buffer& buf = buf_;
        auto st = Put(std::string_view(buf.data.get(), buf.used));
        buf.used = 0;
        return st;
    }
    Status Put(std::string_view data) {
        Status st;
        {
            std::lock_guard lock(t_.writeMu);
            st = PwriteAll(t_.fd, data, offset_ + written_);
        }
        if (!st) return common::Wrapf("failed to write to file: ", st.error());
        written_ += static_cast<int64_t>(data.size());
        if (onProgress) onProgress(written_);
        return common::Ok();
    }

    const Transfer& t_;
    const int64_t offset_;
    const int64_t expected_;
    Buffer& buf_;
    int64_t received_ = 0;
    int64_t written_ = 0;
};

// Accepts the head of a chunk's answer only when it can deliver exactly the chunk's bytes.
Status checkChunkHead(const client::Response& r, const Transfer& t, int64_t id, bool* rangeIgnored) {
    if (r.status == 206) {
        auto st = CheckContentRange(r.headers.Get("Content-Range"), id, t.size);
        if (!st) return st;
    } else if (r.status == 200) {
        // The whole file: right for a file of one chunk, never to be written at a chunk's offset.
        if (t.chunks > 1) {
            *rangeIgnored = true;
            return common::Fail("server ignored the Range header");
        }
    } else {
        debug::Printf("Error: received status code %d for chunk %lld\n", r.status, LL(id));
        return common::Fail("unexpected status " + r.statusText);
    }
    const int64_t want = ChunkLength(id, t.size);
    if (r.contentLength >= 0 && r.contentLength != want)
        return common::Fail("Content-Length " + Num(r.contentLength) + " where " + Num(want) + " bytes were asked for");
    return common::Ok();
}

Status fetchChunkOnce(const Transfer& t, int64_t id, bool* rangeIgnored) {
    auto req = client::NewRequest("GET", t.target.url);
    if (!req) {
        debug::Printf("Error creating request for chunk %lld: %s\n", LL(id), req.error());
        return common::Fail(req.error());
    }
    setCredentials(*req, t.target);
    req->headers.Set("Range", RangeHeader(id));

    RangeWriter writer(t, ChunkStart(id), ChunkLength(id, t.size));
    bool started = false;
    client::BodySink sink{
        [&](const client::Response& r) {
            started = true;
            return checkChunkHead(r, t, id, rangeIgnored);
        },
        [&](std::string_view piece) { return writer.Write(piece); },
    };
    auto resp = t.api->DoRequest(*req, &sink);
    if (!resp) return common::Fail(resp.error());
    if (!started) {
        auto st = checkChunkHead(*resp, t, id, rangeIgnored);
        if (!st) return st;
    }
    return writer.Finish();
}

// Sleeps about `base` (+-50 %), waking early when the run is stopped.
void backoff(std::chrono::milliseconds base, const std::atomic<bool>& stop) {
    thread_local std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int64_t> dist(base.count() / 2, base.count() * 3 / 2);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(dist(rng));
    while (!stop.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct ChunkResult {
    int64_t id = 0;
    Status status;
    bool rangeIgnored = false;
};

// One chunk with its retries: any failure (status, reset, short or wrong body)
// is tried again after a back-off, except an answer that ignores the range.
ChunkResult fetchChunk(const Transfer& t, int64_t id) {
    auto wait = kFirstBackoff;
    for (int attempt = 1;; ++attempt) {
        debug::Printf("Downloading chunk %lld\n", LL(id));
        bool ignored = false;
        auto st = fetchChunkOnce(t, id, &ignored);
        if (st || ignored || t.stop.load()) return {id, st, ignored};
        debug::Printf("Error making request %s for chunk %lld\n", st.error(), LL(id));
        if (attempt == kChunkAttempts) {
            std::string what = "chunk " + Num(id) + " (bytes " + Num(ChunkStart(id)) + "-" +
                               Num(ChunkStart(id) + ChunkLength(id, t.size) - 1) + ") failed after " +
                               Num(kChunkAttempts) + " attempts: ";
            return {id, common::Wrapf(what, st.error()), false};
        }
        backoff(wait, t.stop);
        wait *= 2;
    }
}

// Results handed from the workers to the driver.
class ResultQueue {
public:
    void Push(ChunkResult r) {
        {
            std::lock_guard lock(mu_);
            items_.push_back(std::move(r));
        }
        cv_.notify_one();
    }
    ChunkResult Pop() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !items_.empty(); });
        ChunkResult r = std::move(items_.front());
        items_.pop_front();
        return r;
    }
private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ChunkResult> items_;
};

// A fixed set of worker threads taking chunk ids in order until none are
// left or the run stops. Each thread keeps its own connection to the server.
// Going out of scope stops the run and waits for every worker.
class ChunkPool {
public:
    ChunkPool(Transfer& t, ResultQueue& results) : t_(t), results_(results) {}
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    ~ChunkPool() {
        t_.stop.store(true);
        for (auto& th : threads_) th.join();
    }

    Status Start(int workers) {
        try {
            for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error& e) {
            return common::Fail(std::string("failed to start download threads: ") + e.what());
        }
        return common::Ok();
    }

private:
    void Work() {
        for (;;) {
            if (t_.stop.load()) return;
            int64_t id = next_.fetch_add(1);
            if (id >= t_.chunks) return;
            results_.Push(fetchChunk(t_, id));
        }
    }

    Transfer& t_;
    ResultQueue& results_;
    std::atomic<int64_t> next_{0};
    std::vector<std::thread> threads_;
};

void printProgress(const Transfer& t, int64_t done) { t.io->out(Num(Percent(done, t.chunks)) + "% downloaded\r"); }

// Fetches every chunk with `workers` threads; prints progress as chunks land.
// `rangeIgnored` tells that the server answered a ranged request with the whole file.
Status fetchAllChunks(Transfer& t, int workers, const std::string& partPath, int64_t* done, bool* rangeIgnored) {
    ResultQueue results;
    ChunkPool pool(t, results);
    if (auto st = pool.Start(workers); !st) return st;
    for (int64_t received = 0; received < t.chunks; ++received) {
        ChunkResult r = results.Pop();
        if (!r.status) {
            *rangeIgnored = r.rangeIgnored;
            return common::Fail(r.status.error());
        }
        printProgress(t, *done + 1);
        debug::Printf("Downloaded chunk %lld to %s\n", LL(r.id), partPath);
        ++*done;
    }
    return common::Ok();
}

// The whole file as one stream, for a server that does not honour Range.
// Progress lines follow the chunk plan as the bytes pass each chunk's end.
Status fetchSingleStream(Transfer& t, int64_t* done) {
    debug::Printf("Server ignores Range; downloading %s as one stream\n", client::RedactURL(t.target.url));
    t.stop.store(false);
    auto wait = kFirstBackoff;
    for (int attempt = 1;; ++attempt) {
        *done = 0;
        auto req = client::NewRequest("GET", t.target.url);
        if (!req) return common::Wrapf("error creating request: ", req.error());
        setCredentials(*req, t.target);
        RangeWriter writer(t, 0, t.size);
        writer.onProgress = [&](int64_t received) {
            while (*done < t.chunks && received >= std::min(ChunkStart(*done + 1), t.size))
                printProgress(t, ++*done);
        };
        bool started = false;
        auto checkHead = [&](const client::Response& r) -> Status {
            started = true;
            if (r.status != 200) return common::Fail("unexpected status " + r.statusText);
            if (r.contentLength >= 0 && r.contentLength != t.size)
                return common::Fail("Content-Length " + Num(r.contentLength) + " where " + Num(t.size) +
                                    " bytes were expected");
            return common::Ok();
        };
        client::BodySink sink{checkHead, [&](std::string_view piece) { return writer.Write(piece); }};
        auto resp = t.api->DoRequest(*req, &sink);
        Status st = resp ? (started ? common::Ok() : checkHead(*resp)) : Status(common::Fail(resp.error()));
        if (st) st = writer.Finish();
        if (st) return st;
        debug::Printf("Error making request %s for the whole file\n", st.error());
        if (attempt == kChunkAttempts)
            return common::Wrapf("download of the whole file failed after " + Num(kChunkAttempts) + " attempts: ",
                                 st.error());
        backoff(wait, t.stop);
        wait *= 2;
    }
}

// Builds the file at `partPath` (inside the temp folder) and checks it.
Status fetchInto(Transfer& t, int workers, const std::string& partPath, int64_t* done) {
    bool rangeIgnored = false;
    auto st = fetchAllChunks(t, workers, partPath, done, &rangeIgnored);
    if (!st && rangeIgnored) st = fetchSingleStream(t, done);
    if (!st) return st;
    struct stat sb{};
    if (::fstat(t.fd, &sb) != 0) return common::FailErrno("failed to check downloaded file: ", errno);
    if (sb.st_size != t.size)
        return common::Fail("downloaded file has " + Num(sb.st_size) + " bytes, expected " + Num(t.size));
    return common::Ok();
}

Result<std::string> currentDir() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return common::FailErrno("getcwd: ", errno);
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

Status download(const host::Host& h, const Options& opts) {
    auto target = resolveTarget(h, opts);
    if (!target) return common::Fail(target.error());
    const int concurrency = effectiveConcurrency(h.io, opts.concurrency);

    auto cwd = currentDir();
    if (!cwd) {
        debug::Printf("Error getting current path: %s\n", cwd.error());
        return common::Wrapf("error getting current path: ", cwd.error());
    }
    auto name = FilenameFromURL(target->url);
    if (!name) {
        debug::Printf("Error getting filename from URL: %s\n", name.error());
        return common::Wrapf("error getting filename from URL: ", name.error());
    }
    debug::Printf("Filename: %s\n", *name);
    const std::string finalPath = common::JoinPath({*cwd, *name});
    if (FileAlreadyExists(finalPath)) return common::Fail("file already exists: " + finalPath);

    auto temp = TempFolder::Create(*cwd);
    if (!temp) return common::Wrapf("error creating temp folder: ", temp.error());
    debug::Printf("Temp folder created: %s\n", temp->Path());
    debug::Printf("Request URL: %s\n", client::RedactURL(target->url));

    auto api = h.newClient();
    auto size = getFileSize(*api, target->url, target->user, target->token);
    if (!size) return common::Fail(size.error());
    if (*size < 1) {
        debug::Printf("Invalid or missing Content-Length\n");
        return common::Fail("invalid or missing Content-Length");
    }

    // The file grows inside the temp folder and gets its name only when complete.
    const std::string partPath = common::JoinPath({temp->Path(), *name});
    common::UniqueFd fd(::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return common::Wrapf("failed to open file: ", common::FailErrno("open " + partPath + ": ", errno).error());

    Transfer t;
    t.api = api.get();
    t.io = &h.io;
    t.target = *target;
    t.size = *size;
    t.chunks = ChunkCount(*size);
    t.fd = fd.get();
    const int workers = static_cast<int>(std::min<int64_t>(concurrency, t.chunks));

    int64_t done = 0;
    auto st = fetchInto(t, workers, partPath, &done);
    if (!st) {
        h.io.out(Num(Percent(done, t.chunks)) + "% downloaded\n");
        return st;
    }
    if (::close(fd.release()) != 0) return common::FailErrno("failed to write to file: ", errno);
    if (auto mv = RenameNoReplace(partPath, finalPath); !mv) {
        if (mv.error().Errno() == EEXIST) return common::Fail("file already exists: " + finalPath);
        return common::Wrapf("failed to move file into place: ", mv.error());
    }
    h.io.out(Num(Percent(done, t.chunks)) + "% downloaded\n");
    return common::Ok();
}

}  // namespace

Result<int64_t> getFileSize(client::API& api, const std::string& url, const std::string& user,
                            const std::string& token) {
    auto req = client::NewRequest("HEAD", url);
    if (!req) {
        debug::Printf("Error creating request: %s\n", req.error());
        return common::Wrapf("error creating request: ", req.error());
    }
    if (!user.empty() && !token.empty()) req->SetBasicAuth(user, token);
    auto resp = api.DoRequestWithRetry(*req, nullptr);
    if (!resp) {
        debug::Printf("Error making request: %s\n", resp.error());
        return common::Wrapf("error making request: ", resp.error());
    }
    return resp->contentLength;
}

std::unique_ptr<cli::Command> GetCommand(const host::Host& h) {
    auto cmd = std::make_unique<cli::Command>();
    auto opts = std::make_shared<Options>();
    cmd->use = "download";
    cmd->shortHelp = "Download file";
    cmd->longHelp = kLongHelp;
    cmd->example = ExampleText();
    cmd->args = cli::NoArgs();
    cmd->Flags().String(&opts->url, "url", 'u', "", "URL to download file from");
    cmd->Flags().String(&opts->product, "product", 'p', "", "Product to download file from");
    cmd->Flags().String(&opts->repo, "repo", 'r', "", "Repo to download file from");
    cmd->Flags().String(&opts->file, "file", 'f', "", "File to download");
    cmd->Flags().Int16(&opts->concurrency, "concurrency", 'c', kDefaultConcurrency, "Number of concurrent downloads");
    cmd->MarkFlagsMutuallyExclusive({"url", "product"});
    cmd->MarkFlagsMutuallyExclusive({"url", "repo"});
    cmd->MarkFlagsMutuallyExclusive({"url", "file"});
    cmd->MarkFlagsRequiredTogether({"product", "repo", "file"});
    cmd->run = [opts, &h](cli::Command&, const cli::Args&) { return download(h, *opts); };
    return cmd;
}

}  // namespace download

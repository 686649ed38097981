#include "download/fetch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <source_location>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "client/client.hpp"
#include "common/fs.hpp"
#include "common/try.hpp"
#include "debug/debug.hpp"
#include "download/plan.hpp"

namespace download {
namespace {

using common::Result;
using common::Status;

// Bytes gathered per thread before one positioned write.
constexpr size_t kWriteBuffer = size_t{128} * 1024;

long long LL(int64_t v) { return static_cast<long long>(v); }

// A GET of the file with its credentials. A body of any size takes as long as
// it takes: no overall time limit, only the low-speed rule and `stop`.
client::Request StreamRequest(const Source& s, std::stop_token stop) {
    client::Request req = client::NewRequest("GET", s.url);
    if (!s.user.empty() && !s.token.empty()) req.SetBasicAuth(s.user, s.token);
    req.transfer.timeLimit = {};
    req.transfer.stop = std::move(stop);
    return req;
}

// Streams one response body to the bytes [offset, offset + expected) of the
// file, refusing anything beyond them. Pieces are gathered into writes of
// kWriteBuffer bytes, and writes are taken one at a time: every write holds
// the file's inode lock, and writers that meet there spin in the kernel, which
// on a small machine costs more CPU than the copying itself.
class RangeWriter {
public:
    // The sink's callbacks run on the thread that sends the request, the one making the writer.
    RangeWriter(const Transfer& t, int64_t offset, int64_t expected, std::stop_token stop)
        : t_(t), offset_(offset), expected_(expected), stop_(std::move(stop)), buf_(ThreadBuffer()) {}

    Status Write(std::string_view piece) {
        if (stop_.stop_requested()) return common::Fail("download cancelled");
        if (static_cast<int64_t>(piece.size()) > expected_ - received_)
            return common::Fail("server sent more than the " + std::to_string(expected_) + " bytes asked for");
        received_ += static_cast<int64_t>(piece.size());
        Buffer& buf = buf_;
        while (!piece.empty()) {
            size_t n = std::min(piece.size(), kWriteBuffer - buf.used);
            std::memcpy(buf.data.get() + buf.used, piece.data(), n);
            buf.used += n;
            piece.remove_prefix(n);
            if (buf.used == kWriteBuffer) TRY(Flush());
        }
        return common::Ok();
    }

    // Writes what is still gathered and checks that the whole range arrived.
    Status Finish() {
        TRY(Flush());
        if (received_ != expected_)
            return common::Fail("body ended after " + std::to_string(received_) + " of " + std::to_string(expected_) +
                                " bytes");
        return common::Ok();
    }

    std::function<Status(int64_t)> onProgress;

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
            st = common::PwriteAll(t_.fd, data, offset_ + written_);
        }
        if (!st) return common::Wrapf("failed to write to file: ", st.error());
        written_ += static_cast<int64_t>(data.size());
        if (onProgress) TRY(onProgress(written_));
        return common::Ok();
    }

    const Transfer& t_;
    const int64_t offset_;
    const int64_t expected_;
    const std::stop_token stop_;
    Buffer& buf_;
    int64_t received_ = 0;
    int64_t written_ = 0;
};

// How a failed fetch ends: tried again, or not.
struct Verdict {
    bool rangeIgnored = false;  // the server sent the whole file: fetch it as one stream
    bool changed = false;       // another version of the file: the download fails
    common::Error why;          // what showed the change, without the request's wrapping
};

Status ChangedVersion(Verdict* v, Status st) {
    v->changed = true;
    v->why = st.error();
    return st;
}

// Accepts the head of a chunk's answer only when it can deliver exactly the
// chunk's bytes of the version the size query saw.
Status CheckChunkHead(const client::Response& r, const Transfer& t, int64_t id, Verdict* v) {
    if (auto same = t.versions.Check(r.headers); !same) return ChangedVersion(v, same);
    if (r.status == 206) {
        if (int64_t total = ContentRangeTotal(r.headers.Get("Content-Range")); total >= 0 && total != t.size)
            return ChangedVersion(v, common::Fail(std::string(kChangedOnServer) + " (" + std::to_string(t.size) +
                                                  " bytes, now " + std::to_string(total) + ")"));
        TRY(CheckContentRange(r.headers.Get("Content-Range"), id, t.size));
    } else if (r.status == 200) {
        // The whole file: right for a file of one chunk, never to be written at a chunk's offset.
        if (t.chunks > 1) {
            v->rangeIgnored = true;
            return common::Fail("server ignored the Range header");
        }
    } else {
        debug::Printf("Error: received status code %d for chunk %lld\n", r.status, LL(id));
        return common::Fail("unexpected status " + r.statusText);
    }
    const int64_t want = ChunkLength(id, t.size);
    if (r.contentLength >= 0 && r.contentLength != want)
        return common::Fail("Content-Length " + std::to_string(r.contentLength) + " where " + std::to_string(want) +
                            " bytes were asked for");
    return common::Ok();
}

// A server that offers HTTP/2 may refuse HTTP/1.1 outright (it closes the
// connection): one attempt that ends without an answer moves every later one
// to HTTP/2. The attempt counts as a failure and is tried again.
void moveChunksToHttp2(const Transfer& t) {
    if (!t.chunksOverHttp2.exchange(true))
        debug::Printf("A chunk got no answer over HTTP/1.1; the chunks go over HTTP/2 from now on\n");
}

Status FetchChunkOnce(const Transfer& t, int64_t id, const std::stop_token& stop, Verdict* v) {
    client::Request req = StreamRequest(t.source, stop);
    req.headers.Set("Range", RangeHeader(id));
    // Each worker has a connection of its own: HTTP/2 would only add CPU per
    // byte, unless the server speaks nothing else.
    const bool http2 = t.chunksOverHttp2.load();
    req.transfer.http1Only = !http2;
    // A changed file then comes back whole (200), never as a range of the new version.
    MakeConditional(req, t.validator);

    RangeWriter writer(t, ChunkStart(id), ChunkLength(id, t.size), stop);
    bool started = false;
    client::BodySink sink{
        [&](const client::Response& r) {
            started = true;
            return CheckChunkHead(r, t, id, v);
        },
        [&](std::string_view piece) { return writer.Write(piece); },
    };
    auto resp = t.api->DoRequest(req, &sink);
    if (!resp) {
        if (!started && !http2 && t.offersHttp2 && !stop.stop_requested()) moveChunksToHttp2(t);
        return common::Fail(resp.error());
    }
    if (!started) TRY(CheckChunkHead(*resp, t, id, v));
    return writer.Finish();
}

struct ChunkResult {
    int64_t id = 0;
    Status status;
    Verdict verdict;
};

// One chunk with its retries: any failure (status, reset, short or wrong body)
// is tried again after a back-off, except an answer that ignores the range or
// shows another version of the file, or a stop of the pool.
ChunkResult FetchChunk(const Transfer& t, int64_t id, const std::stop_token& stop) {
    const auto here = std::source_location::current();  // the trace names this function
    Verdict v;
    retry::Policy policy = RefetchPolicy(stop);
    policy.retryable = [&](const common::Error&) { return !v.rangeIgnored && !v.changed && !stop.stop_requested(); };
    Status st = retry::Run(policy, [&] {
        debug::Printf(debug::Format("Downloading chunk %lld\n", here), LL(id));
        v = Verdict{};
        Status once = FetchChunkOnce(t, id, stop, &v);
        if (!once && !v.rangeIgnored && !stop.stop_requested())
            debug::Printf(debug::Format("Error making request %s for chunk %lld\n", here), once.error(), LL(id));
        return once;
    });
    if (v.changed) return {id, common::Fail(v.why), v};
    if (st || v.rangeIgnored || stop.stop_requested()) return {id, st, v};
    std::string what = "chunk " + std::to_string(id) + " (bytes " + std::to_string(ChunkStart(id)) + "-" +
                       std::to_string(ChunkStart(id) + ChunkLength(id, t.size) - 1) + ") failed after " +
                       std::to_string(kFetchAttempts) + " attempts: ";
    return {id, common::Wrapf(what, st.error()), v};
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
// left or the pool stops. Each thread keeps its own connection to the server.
// The pool stops when the run is interrupted or the pool goes out of scope
// (the driver saw a chunk fail for good): every transfer in flight is then
// abandoned within about a second, whatever its server is doing, and every
// worker is joined.
class ChunkPool {
public:
    ChunkPool(const Transfer& t, ResultQueue& results)
        : t_(t), results_(results), onInterrupt_(t.stop, Stopper{&stop_}) {}
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    ~ChunkPool() { stop_.request_stop(); }  // then threads_, the last member, joins

    Status Start(int workers) {
        try {
            for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(stop_.get_token()); });
        } catch (const std::system_error& e) {
            return common::Fail(std::string("failed to start download threads: ") + e.what());
        }
        return common::Ok();
    }

private:
    struct Stopper {
        std::stop_source* pool;
        void operator()() const noexcept { pool->request_stop(); }
    };

    void Work(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            int64_t id = next_.fetch_add(1);
            if (id >= t_.chunks) return;
            results_.Push(FetchChunk(t_, id, stop));
        }
    }

    const Transfer& t_;
    ResultQueue& results_;
    std::atomic<int64_t> next_{0};
    std::stop_source stop_;
    std::stop_callback<Stopper> onInterrupt_;
    std::vector<std::jthread> threads_;
};

Status PrintPercent(const Transfer& t, int64_t done) {
    return PrintProgress(*t.io, std::to_string(Percent(done, t.chunks)) + "% downloaded\r");
}

// Fetches every chunk with `workers` threads; prints progress as chunks land.
// `rangeIgnored` tells that the server answered a ranged request with the whole file.
Status FetchAllChunks(Transfer& t, int workers, const std::string& partPath, int64_t* done, bool* rangeIgnored) {
    ResultQueue results;
    ChunkPool pool(t, results);
    TRY(pool.Start(workers));
    for (int64_t received = 0; received < t.chunks; ++received) {
        ChunkResult r = results.Pop();
        if (!r.status) {
            *rangeIgnored = r.verdict.rangeIgnored;
            return common::Fail(r.status.error());
        }
        if (t.landed) TRY(t.landed(r.id));
        TRY(PrintPercent(t, *done + 1));
        debug::Printf("Downloaded chunk %lld to %s\n", LL(r.id), partPath);
        ++*done;
    }
    return common::Ok();
}

// One GET of the whole file, written from offset 0. `final` tells a failure
// that another attempt cannot mend (another version of the file, an output
// that is gone), which `why` then holds unwrapped.
Status StreamWholeFile(Transfer& t, int64_t* done, bool* final, common::Error* why) {
    *done = 0;
    client::Request req = StreamRequest(t.source, t.stop);
    RangeWriter writer(t, 0, t.size, t.stop);
    auto endsAll = [&](Status st) {
        *final = true;
        *why = st.error();
        return st;
    };
    writer.onProgress = [&](int64_t received) -> Status {
        while (*done < t.chunks && received >= std::min(ChunkStart(*done + 1), t.size))
            if (auto st = PrintPercent(t, ++*done); !st) return endsAll(st);
        return common::Ok();
    };
    bool started = false;
    auto checkHead = [&](const client::Response& r) -> Status {
        started = true;
        if (r.status != 200) return common::Fail("unexpected status " + r.statusText);
        if (auto same = t.versions.Check(r.headers); !same) return endsAll(same);
        if (r.contentLength >= 0 && r.contentLength != t.size)
            return common::Fail("Content-Length " + std::to_string(r.contentLength) + " where " +
                                std::to_string(t.size) + " bytes were expected");
        return common::Ok();
    };
    client::BodySink sink{checkHead, [&](std::string_view piece) { return writer.Write(piece); }};
    auto resp = t.api->DoRequest(req, &sink);
    Status st = resp ? (started ? common::Ok() : checkHead(*resp)) : Status(common::Fail(resp.error()));
    if (st) st = writer.Finish();
    return st;
}

// The whole file as one stream, for a server that does not honour Range.
// Progress lines follow the chunk plan as the bytes pass each chunk's end.
Status FetchSingleStream(Transfer& t, int64_t* done) {
    const auto here = std::source_location::current();  // the trace names this function
    debug::Printf("Server ignores Range; downloading %s as one stream\n", url::Redact(t.source.shown));
    if (t.landed) TRY(t.landed(-1));
    bool final = false;
    common::Error why;
    retry::Policy policy = RefetchPolicy(t.stop);
    policy.retryable = [&](const common::Error&) { return !final && !t.stop.stop_requested(); };
    Status st = retry::Run(policy, [&] {
        Status once = StreamWholeFile(t, done, &final, &why);
        if (!once) debug::Printf(debug::Format("Error making request %s for the whole file\n", here), once.error());
        return once;
    });
    if (!st && final) return common::Fail(why);
    if (!st)
        return common::Wrapf(
            "download of the whole file failed after " + std::to_string(kFetchAttempts) + " attempts: ", st.error());
    return st;
}

}  // namespace

Status FetchInto(Transfer& t, int workers, const std::string& partPath, int64_t* done) {
    bool rangeIgnored = false;
    auto st = FetchAllChunks(t, workers, partPath, done, &rangeIgnored);
    if (!st && rangeIgnored) st = FetchSingleStream(t, done);
    if (!st) return st;
    struct stat sb {};
    if (::fstat(t.fd, &sb) != 0) return common::FailErrno("failed to check downloaded file: ", errno);
    if (sb.st_size != t.size)
        return common::Fail("downloaded file has " + std::to_string(sb.st_size) + " bytes, expected " +
                            std::to_string(t.size));
    return common::Ok();
}

Status PrintProgress(const common::Streams& io, const std::string& line) {
    if (auto st = io.out(line); !st) return common::Wrapf("failed to print progress: ", st.error());
    return common::Ok();
}

retry::Policy RefetchPolicy(std::stop_token stop) {
    retry::Policy p;
    p.initialInterval = std::chrono::milliseconds(250);
    p.randomizationFactor = 0.5;
    p.multiplier = 2;
    p.maxElapsedTime = std::chrono::nanoseconds(0);
    p.maxAttempts = kFetchAttempts;
    p.retryable = [](const common::Error&) { return true; };
    p.sleep = [stop = std::move(stop)](std::chrono::nanoseconds wait) {
        // Nothing is ever notified: the wait ends by its time or by the stop.
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        (void)cv.wait_for(lock, stop, wait, [] { return false; });
    };
    return p;
}

}  // namespace download

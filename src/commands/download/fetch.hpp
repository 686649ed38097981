#pragma once
// The transfer of one download: chunks fetched by a pool of worker threads,
// each body streamed to its offset in the file, failed fetches tried again,
// and one stream of the whole file for a server that ignores ranges.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "client/client.hpp"
#include "common/error.hpp"
#include "common/output.hpp"
#include "download/checks.hpp"
#include "retry/retry.hpp"
#include "url/url.hpp"

namespace download {

// Where the file comes from and the credentials to send (empty: none).
struct Source {
    url::URL url;
    std::string shown;  // the URL as given or as joined, for the trace
    std::string user;
    std::string token;
};

// What every fetch of one run shares; nothing in it changes while workers run.
struct Transfer {
    client::API* api = nullptr;  // safe to share between the workers
    const common::Streams* io = nullptr;
    Source source;
    int64_t size = 0;
    int64_t chunks = 0;
    int fd = -1;
    // The size query's strong validator, which guards every ranged request.
    Validator validator;
    // The version the first answers named; every answer must still be of it.
    mutable VersionWatch versions;
    // The size query's answer came over HTTP/2: a chunk connection that fails
    // on HTTP/1.1 moves the chunks to HTTP/2 (a server that speaks only that).
    bool offersHttp2 = false;
    // Called on the driver's thread as chunk `id` lands in the file (-1: the
    // file is written anew from the start); an error ends the download.
    std::function<common::Status(int64_t id)> landed;
    // Requested when the run is interrupted; every transfer and wait ends then.
    std::stop_token stop;
    mutable std::mutex writeMu;  // one positioned write at a time
    mutable std::atomic<bool> chunksOverHttp2{false};
};

// A chunk, or the single stream, is tried kFetchAttempts times, waiting about
// 0.25 s, 0.5 s, 1 s, 2 s (each +-50 %) in between; a wait ends as soon as
// a stop is requested. Every failure counts as one to try again.
inline constexpr int kFetchAttempts = 5;
retry::Policy RefetchPolicy(std::stop_token stop);

// Writes a progress line to standard output. A reader that went away (a
// closed pipe) is an error: the download ends and leaves nothing behind.
common::Status PrintProgress(const common::Streams& io, const std::string& line);

// Fills t.fd with the whole file using `workers` threads and checks its size;
// prints progress as chunks land, counting them in `done`.
common::Status FetchInto(Transfer& t, int workers, const std::string& partPath, int64_t* done);

}  // namespace download

#pragma once
// What makes a download trustworthy beyond its size: the validator of the
// size query's answer, which every ranged request is made conditional on, the
// version every answer must still name, and a digest of the whole file that
// the server states (Repr-Digest, or the older Digest header).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/http.hpp"
#include "common/error.hpp"

namespace download {

// The text of every failure that shows another version of the file.
inline constexpr std::string_view kChangedOnServer = "the file changed on the server while it was downloaded";

// A strong ETag, else Last-Modified; empty when the answer has neither (a
// weak ETag cannot tell that two ranges belong to one version).
struct Validator {
    std::string etag;          // with its quotes, as sent
    std::string lastModified;  // only when there is no strong ETag
    bool Empty() const { return etag.empty() && lastModified.empty(); }
};

Validator ValidatorOf(const client::Headers& h);

// Sets If-Range, so that a server whose file changed answers with the whole
// new file (status 200) instead of a range of it.
void MakeConditional(client::Request& req, const Validator& v);

// Watches the versions that the answers of one download name: the first ETag
// (weak or strong) and the first Last-Modified seen, from the size query or
// any ranged answer, are the version; an answer naming another is proof that
// the file changed, even where no strong validator could guard the ranges.
// Shared by the workers.
class VersionWatch {
public:
    // Fails with kChangedOnServer when `answer` names another version than the
    // first seen (an answer that names none says nothing).
    common::Status Check(const client::Headers& answer);

private:
    std::mutex mu_;
    std::string etag_;          // as first seen, with its W/ when weak
    std::string lastModified_;  // as first seen
};

// A digest of the whole file stated by the server.
struct StatedDigest {
    std::string algorithm;  // "sha-256" or "sha-512"
    std::string value;      // the raw bytes
};

// The strongest digest the headers state: Repr-Digest (sha-512, sha-256)
// before Digest (SHA-512, SHA-256). Other algorithms are not used; none when
// no usable one is stated. A usable algorithm with a value that is not
// base64 of the right length fails.
common::Result<std::optional<StatedDigest>> ParseStatedDigest(const client::Headers& h);

// Hashes a file as its chunks land, over the prefix that is complete, so that
// most of the work overlaps the transfer.
class PrefixHasher {
public:
    PrefixHasher(StatedDigest want, int fd, int64_t size);
    ~PrefixHasher();
    PrefixHasher(const PrefixHasher&) = delete;
    PrefixHasher& operator=(const PrefixHasher&) = delete;

    // Chunk `id` is in the file; -1: the file is being written anew from offset 0.
    common::Status Landed(int64_t id);
    // Hashes what is left and compares with the stated digest.
    common::Status Finish();

private:
    common::Status Start();
    common::Status HashUpTo(int64_t end);

    StatedDigest want_;
    int fd_;
    int64_t size_;
    struct State;
    State* state_ = nullptr;
};

}  // namespace download

#pragma once
// What makes a download trustworthy beyond its size: the validator of the
// size query's answer, which every ranged request is made conditional on and
// every answer must still carry, and a digest of the whole file that the
// server states (Repr-Digest, or the older Digest header).

#include <cstdint>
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

// Fails with kChangedOnServer when the answer names another version than `v`
// (an answer that names none says nothing).
common::Status CheckSameVersion(const Validator& v, const client::Headers& answer);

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

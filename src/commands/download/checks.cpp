/*
 * Reads version and digest headers from a server's answers and uses them to check a download.
 * ValidatorOf takes a validator from one answer for MakeConditional to put on later requests,
 * while VersionWatch compares the version named by each answer it is given with the first one
 * seen. ParseStatedDigest yields the digest that a PrefixHasher is built with; Landed then feeds
 * it chunk by chunk, and Finish hashes the rest and compares. VersionWatch locks its own state,
 * but PrefixHasher takes no lock, so its callers must not overlap their calls.
 */
#include "download/checks.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "common/strings.hpp"
#include "common/try.hpp"
#include "download/plan.hpp"
#include "text/base64.hpp"
#include "text/escape.hpp"
#include "text/hex.hpp"

namespace download {
namespace {

struct Algorithm {
    std::string_view name;  // as the messages show it
    size_t length;          // bytes of the digest
};
constexpr Algorithm kAlgorithms[] = {{"sha-512", 64}, {"sha-256", 32}};  // strongest first

const Algorithm* FindAlgorithm(std::string_view key) {
    for (const auto& a : kAlgorithms)
        if (common::EqualFold(key, a.name)) return &a;
    return nullptr;
}

// The members of a comma-separated header field over all its lines.
std::vector<std::string> Members(const client::Headers& h, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& line : h.Values(name)) {
        for (const auto& m : common::Split(line, ",")) {
            std::string_view t = common::TrimSpace(m);
            if (!t.empty()) out.emplace_back(t);
        }
    }
    return out;
}

// "sha-256=:BASE64:;param" (a structured-field dictionary member) or, for
// the older header, "SHA-256=BASE64": the key and the value's text.
bool SplitMember(std::string_view member, bool structured, std::string_view* key, std::string_view* value) {
    // Only the first '=' splits, as base64 padding may put more of them at the end of the value.
    size_t eq = member.find('=');
    if (eq == std::string_view::npos) return false;
    *key = common::TrimSpace(member.substr(0, eq));
    std::string_view v = common::TrimSpace(member.substr(eq + 1));
    if (structured) {
        v = v.substr(0, v.find(';'));
        v = common::TrimSpace(v);
        // A value without its colons comes back empty rather than skipped, so FromField reports a
        // known algorithm as malformed.
        if (v.size() < 2 || v.front() != ':' || v.back() != ':') {
            *value = std::string_view();
            return true;
        }
        v = v.substr(1, v.size() - 2);
    }
    *value = v;
    return true;
}

common::Result<std::optional<StatedDigest>> FromField(const client::Headers& h, std::string_view name,
                                                      bool structured) {
    const Algorithm* best = nullptr;
    std::string bestValue;
    for (const auto& m : Members(h, name)) {
        std::string_view key, value;
        if (!SplitMember(m, structured, &key, &value)) continue;
        const Algorithm* a = FindAlgorithm(key);
        // A weaker or repeated algorithm is passed over before its value is decoded: after a good
        // sha-512, a sha-256 member is not looked at, and the first of two equal ones stays.
        if (a == nullptr || (best != nullptr && best->length >= a->length)) continue;
        std::string raw;
        if (!text::Base64Decode(value, &raw) || raw.size() != a->length)
            return common::Fail("the server stated a malformed " + std::string(a->name) + " digest in " +
                                std::string(name) + ": " + text::Quote(text::ServerText(value)));
        best = a;
        bestValue = std::move(raw);
    }
    if (best == nullptr) return std::optional<StatedDigest>();
    return std::optional<StatedDigest>(StatedDigest{std::string(best->name), std::move(bestValue)});
}

// FromField yields only the two names of kAlgorithms, so anything but "sha-512" means sha-256
// here.
const EVP_MD* MessageDigest(std::string_view algorithm) { return algorithm == "sha-512" ? EVP_sha512() : EVP_sha256(); }

std::string Hex(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (char c : bytes) text::AppendHex(out, static_cast<unsigned char>(c), 2);
    return out;
}

constexpr size_t kReadBlock = 1 << 20;

bool IsStrong(std::string_view etag) { return !common::HasPrefix(etag, "W/"); }
std::string_view OpaqueTag(std::string_view etag) { return IsStrong(etag) ? etag : etag.substr(2); }

common::Status Changed(std::string_view what, std::string_view was, std::string_view now) {
    return common::Fail(std::string(kChangedOnServer) + " (" + std::string(what) + " " + text::ServerText(was) +
                        ", now " + text::ServerText(now) + ")");
}

}  // namespace

Validator ValidatorOf(const client::Headers& h) {
    Validator v;
    std::string etag(common::TrimSpace(h.Get("ETag")));
    if (!etag.empty() && IsStrong(etag))
        v.etag = etag;
    else
        v.lastModified = std::string(common::TrimSpace(h.Get("Last-Modified")));
    return v;
}

void MakeConditional(client::Request& req, const Validator& v) {
    if (!v.etag.empty())
        req.headers.Set("If-Range", v.etag);
    else if (!v.lastModified.empty())
        req.headers.Set("If-Range", v.lastModified);
}

common::Status VersionWatch::Check(const client::Headers& answer) {
    const std::string etag(common::TrimSpace(answer.Get("ETag")));
    const std::string date(common::TrimSpace(answer.Get("Last-Modified")));
    std::lock_guard lock(mu_);
    if (!etag.empty()) {
        // The first tag is stored and then equals itself below. It is not replaced later, so a
        // weak first tag stays weak and the dates go on being compared.
        if (etag_.empty()) etag_ = etag;
        // Weak comparison: a tag only weakened on the way names the same version.
        if (OpaqueTag(etag) != OpaqueTag(etag_)) return Changed("ETag", etag_, etag);
    }
    if (!date.empty()) {
        if (lastModified_.empty()) lastModified_ = date;
        // Equal strong tags already promise the same bytes: a date that differs
        // then is another copy of them (another host behind the name).
        const bool sameBytes = !etag.empty() && IsStrong(etag) && IsStrong(etag_);
        // Two strong tags that reach this point are equal, since a mismatch has returned above.
        if (!sameBytes && date != lastModified_) return Changed("Last-Modified", lastModified_, date);
    }
    return common::Ok();
}

common::Result<std::optional<StatedDigest>> ParseStatedDigest(const client::Headers& h) {
    auto repr = FromField(h, "Repr-Digest", true);
    // An error is returned as well as a digest, so a malformed Repr-Digest does not fall back to
    // Digest.
    if (!repr || *repr) return repr;
    return FromField(h, "Digest", false);
}

struct PrefixHasher::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    // Chunks in the file beyond the hashed prefix: only what has arrived, never
    // a slot for every chunk the claimed size would have.
    std::set<int64_t> ahead;
    int64_t chunks = 0;
    // HashUpTo starts reading at this chunk, so the count moves only after the bytes are in the
    // hash.
    int64_t hashed = 0;  // chunks [0, hashed) are in the hash
    std::vector<char> buffer = std::vector<char>(kReadBlock);
    // Set when the constructor cannot start the hash, as it has no status to return; Landed then
    // does nothing and Finish reports the failure.
    bool failed = false;
};

PrefixHasher::PrefixHasher(StatedDigest want, int fd, int64_t size)
    : want_(std::move(want)), fd_(fd), size_(size), state_(new State) {
    state_->chunks = ChunkCount(size);
    state_->failed = !Start();
}

// The descriptor is not closed here; it has to stay open until Finish and remains the caller's.
PrefixHasher::~PrefixHasher() { delete state_; }

common::Status PrefixHasher::Start() {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), MessageDigest(want_.algorithm), nullptr) != 1)
        return common::Fail("cannot compute " + want_.algorithm + " digest");
    state_->hashed = 0;
    return common::Ok();
}

common::Status PrefixHasher::HashUpTo(int64_t end) {
    int64_t pos = ChunkStart(state_->hashed);
    // The cap stops at the end of the file when a short last chunk's nominal end lies past it.
    const int64_t stop = std::min(end, size_);
    while (pos < stop) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kReadBlock, stop - pos));
        ssize_t n = ::pread(fd_, state_->buffer.data(), want, pos);
        if (n < 0 && errno == EINTR) continue;
        // Reading nothing before `stop` means the file is shorter than expected; that is reported
        // as EIO, since errno is not set then.
        if (n <= 0) return common::FailErrno("failed to read downloaded file: ", n < 0 ? errno : EIO);
        if (EVP_DigestUpdate(state_->ctx.get(), state_->buffer.data(), static_cast<size_t>(n)) != 1)
            return common::Fail("cannot compute " + want_.algorithm + " digest");
        pos += n;
    }
    return common::Ok();
}

common::Status PrefixHasher::Landed(int64_t id) {
    if (state_->failed) return common::Ok();  // Finish reports it
    if (id < 0) {
        state_->ahead.clear();
        return Start();
    }
    // Ids out of range or already hashed are ignored, so a chunk reported twice is not hashed
    // twice.
    if (id >= state_->chunks || id < state_->hashed) return common::Ok();
    state_->ahead.insert(id);
    // Walks over the unbroken run of chunks after the prefix. With `hashed` 2 and `ahead` {3, 5},
    // landing 2 moves `end` to 4: chunks 2 and 3 are hashed and 5 waits.
    int64_t end = state_->hashed;
    while (!state_->ahead.empty() && *state_->ahead.begin() == end) {
        state_->ahead.erase(state_->ahead.begin());
        ++end;
    }
    if (end == state_->hashed) return common::Ok();
    TRY(HashUpTo(ChunkStart(end)));
    state_->hashed = end;
    return common::Ok();
}

common::Status PrefixHasher::Finish() {
    if (state_->failed) return common::Fail("cannot compute " + want_.algorithm + " digest");
    // Bytes that Landed has not covered are hashed here even if their chunks were not reported, so
    // the file must be complete. The final step closes the context, which makes this a single call
    // per start.
    TRY(HashUpTo(size_));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(state_->ctx.get(), md, &len) != 1)
        return common::Fail("cannot compute " + want_.algorithm + " digest");
    std::string got(reinterpret_cast<const char*>(md), len);
    if (got == want_.value) return common::Ok();
    return common::Fail("downloaded file does not match the " + want_.algorithm + " digest stated by the server (" +
                        Hex(want_.value) + " stated, " + Hex(got) + " received)");
}

}  // namespace download

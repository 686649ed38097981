/*
 * Tests what a download checks in the answers of a server and in the file it ends up with. The
 * header tests turn name and value pairs into client::Headers with HeadersOf() and pass them to
 * the validator, version, size and digest functions. The PrefixHasher tests report chunks to
 * Landed() and let Finish() compare the digest, over a real file of two and a half chunks. One
 * more gives it a huge size in a child process with little memory.
 */
#include "download/checks.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "download/plan.hpp"
#include "testutil/tempdir.hpp"

namespace {

// Uses Add() so that a name given twice stays two header lines, which the digest case "over two
// lines" relies on.
client::Headers HeadersOf(const std::vector<std::pair<std::string, std::string>>& items) {
    client::Headers h;
    for (const auto& [k, v] : items) h.Add(k, v);
    return h;
}

TEST(DownloadChecks, ValidatorIsAStrongETagElseTheDate) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        // What ValidatorOf() should keep, then what MakeConditional() should send; an empty string
        // means the field is not set.
        std::string etag, lastModified, ifRange;
    };
    const std::string date = "Mon, 07 Dec 2026 10:00:00 GMT";
    // At most one validator is kept: the date is dropped beside a strong tag. A weak tag is never
    // used, because If-Range needs a strong comparison, so without a date the request stays
    // unconditional.
    const Case cases[] = {
        {"strong ETag wins", {{"ETag", "\"va\""}, {"Last-Modified", date}}, "\"va\"", "", "\"va\""},
        {"weak ETag gives way to the date", {{"ETag", "W/\"va\""}, {"Last-Modified", date}}, "", date, date},
        {"weak ETag alone", {{"ETag", "W/\"va\""}}, "", "", ""},
        {"nothing", {}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = download::ValidatorOf(HeadersOf(c.headers));
        EXPECT_EQ(v.etag, c.etag);
        EXPECT_EQ(v.lastModified, c.lastModified);
        client::Request req;
        download::MakeConditional(req, v);
        EXPECT_EQ(req.headers.Get("If-Range"), c.ifRange);
    }
}

TEST(DownloadChecks, AnotherVersionIsAChange) {
    // The answers of one download in order; the first one that names another
    // version than the first seen fails with `message`.
    using Answer = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        int failsAt;  // -1: none fails
        std::string message;
    };
    const std::string a = "Mon, 07 Dec 2026 10:00:00 GMT";
    const std::string b = "Tue, 08 Dec 2026 10:00:00 GMT";
    const std::string changed = "the file changed on the server while it was downloaded ";
    // A tag is compared without its W/ mark. The date counts only while no strong tag vouches for
    // the file, so a new date fails under a weak tag but passes under an unchanged strong one. In
    // "first tag on a later answer", answer 0 names nothing, answer 1 sets "va" and answer 2
    // brings "vb", hence failsAt is 2.
    const Case cases[] = {
        {"same strong tag", {{{"ETag", "\"va\""}}, {{"ETag", "\"va\""}}}, -1, ""},
        {"an answer that names none says nothing", {{{"ETag", "\"va\""}}, {}, {{"ETag", "\"va\""}}}, -1, ""},
        {"strong tag changed", {{{"ETag", "\"va\""}}, {{"ETag", "\"vb\""}}}, 1, changed + "(ETag \"va\", now \"vb\")"},
        {"weak tag changed",
         {{{"ETag", "W/\"va\""}}, {{"ETag", "W/\"vb\""}}},
         1,
         changed + "(ETag W/\"va\", now W/\"vb\")"},
        {"first tag on a later answer",
         {{}, {{"ETag", "\"va\""}}, {{"ETag", "\"vb\""}}},
         2,
         changed + "(ETag \"va\", now \"vb\")"},
        {"a weak tag that loses its mark", {{{"ETag", "W/\"va\""}}, {{"ETag", "\"va\""}}}, -1, ""},
        {"date changed",
         {{{"Last-Modified", a}}, {{"Last-Modified", b}}},
         1,
         changed + "(Last-Modified " + a + ", now " + b + ")"},
        {"date changed under a weak tag",
         {{{"ETag", "W/\"va\""}, {"Last-Modified", a}}, {{"ETag", "W/\"va\""}, {"Last-Modified", b}}},
         1,
         changed + "(Last-Modified " + a + ", now " + b + ")"},
        {"date changed under the same strong tag",
         {{{"ETag", "\"va\""}, {"Last-Modified", a}}, {{"ETag", "\"va\""}, {"Last-Modified", b}}},
         -1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since it remembers the version that earlier answers named.
        download::VersionWatch watch;
        int failed = -1;
        std::string message;
        // Stops at the first refusal, so the index and the message belong to the same answer.
        for (size_t i = 0; i < c.answers.size() && failed < 0; ++i) {
            if (auto st = watch.Check(HeadersOf(c.answers[i])); !st) {
                failed = static_cast<int>(i);
                message = st.error().Message();
            }
        }
        EXPECT_EQ(failed, c.failsAt);
        EXPECT_EQ(message, c.message);
    }
}

TEST(DownloadChecks, ContentRangeTotal) {
    EXPECT_EQ(download::ContentRangeTotal("bytes 0-9/100"), 100);
    EXPECT_EQ(download::ContentRangeTotal(" bytes 0-9/100 "), 100);
    // -1 stands for a total that is not known, be it a "*", another unit or no header at all.
    EXPECT_EQ(download::ContentRangeTotal("bytes 0-9/*"), -1);
    EXPECT_EQ(download::ContentRangeTotal("items 0-9/100"), -1);
    EXPECT_EQ(download::ContentRangeTotal(""), -1);
}

// sha-256 and sha-512 of "abc", base64.
constexpr const char* kSha256 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
constexpr const char* kSha512 =
    "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==";

TEST(DownloadChecks, StatedDigests) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string algorithm;  // "" for none
    };
    const std::string s256 = kSha256, s512 = kSha512;
    // Within one header the strongest known algorithm wins, but Repr-Digest goes before Digest
    // even when Digest offers the stronger one. The older header has no colons around the value
    // and its algorithm may be in capitals; the result is in lower case either way.
    const Case cases[] = {
        {"Repr-Digest sha-256", {{"Repr-Digest", "sha-256=:" + s256 + ":"}}, "sha-256"},
        {"strongest of a dictionary", {{"Repr-Digest", "sha-256=:" + s256 + ":, sha-512=:" + s512 + ":"}}, "sha-512"},
        {"over two lines", {{"Repr-Digest", "md5=:AAAA:"}, {"Repr-Digest", "sha-256=:" + s256 + ":"}}, "sha-256"},
        {"parameters ignored", {{"Repr-Digest", "sha-256=:" + s256 + ":;x=1"}}, "sha-256"},
        {"unknown algorithms only", {{"Repr-Digest", "md5=:AAAA:, sha=:AAAA:"}}, ""},
        {"older header", {{"Digest", "SHA-256=" + s256}}, "sha-256"},
        {"older header, case and others", {{"Digest", "md5=AAAA, sha-512=" + s512}}, "sha-512"},
        {"Repr-Digest before Digest",
         {{"Digest", "SHA-512=" + s512}, {"Repr-Digest", "sha-256=:" + s256 + ":"}},
         "sha-256"},
        {"Content-Digest is of the range, not the file", {{"Content-Digest", "sha-256=:" + s256 + ":"}}, ""},
        {"none", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = download::ParseStatedDigest(HeadersOf(c.headers));
        ASSERT_TRUE(d) << d.error().Message();
        // There are two layers: the outer result says whether the headers could be parsed, the
        // optional inside whether they state a usable digest. Unknown algorithms alone are no
        // error, just no digest.
        if (c.algorithm.empty()) {
            EXPECT_FALSE(d->has_value());
            continue;
        }
        ASSERT_TRUE(d->has_value());
        EXPECT_EQ((*d)->algorithm, c.algorithm);
        // The value holds the decoded bytes, not the base64 text: 256 bits are 32 bytes and 512
        // bits are 64.
        EXPECT_EQ((*d)->value.size(), c.algorithm == "sha-256" ? 32u : 64u);
    }
}

TEST(DownloadChecks, MalformedStatedDigestsFail) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Repr-Digest", "sha-256=:bm90:"},                   // too short
        {"Repr-Digest", std::string("sha-256=") + kSha256},  // not a byte sequence
        {"Repr-Digest", "sha-512=:!!!:"},
        {"Digest", "SHA-256=%%%"},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(value);
        // A known algorithm with a bad value must fail. Taking it for "no digest" would skip the
        // comparison without a word.
        auto d = download::ParseStatedDigest(HeadersOf({{name, value}}));
        ASSERT_FALSE(d);
        EXPECT_TRUE(d.error().Message().starts_with("the server stated a malformed sha-")) << d.error().Message();
    }
}

// A file of three chunks hashed as they land in any order, and anew after a restart.
TEST(DownloadChecks, PrefixHasherOverChunksInAnyOrder) {
    testutil::TempDir dir;
    const std::string path = dir / "f";
    // With chunks of 10485760 bytes this is 26214400, so chunk 2 is only half full.
    const int64_t size = download::kChunkSize * 5 / 2;
    std::string data(static_cast<size_t>(size), 'x');
    // Marks every 4097th byte with the low byte of its offset: 0 at 0, 1 at 4097, 2 at 8194. The
    // chunks thus differ, and hashing them in the wrong order would give another digest.
    for (size_t i = 0; i < data.size(); i += 4097) data[i] = static_cast<char>(i);
    testutil::WriteFile(path, data);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr), 1);
    // Built with its length because a raw digest may contain zero bytes.
    const std::string stated(reinterpret_cast<const char*>(md), len);
    // In these orders chunks also land before the ones they follow in the file, yet the digest
    // must come out the same. The -1 is no chunk number; Landed() must accept it and the result
    // must still match.
    for (const std::vector<int64_t>& order : {std::vector<int64_t>{2, 0, 1}, {0, 1, 2}, {1, 2, -1, 0}}) {
        download::PrefixHasher h({"sha-256", stated}, fd, size);
        for (int64_t id : order) ASSERT_TRUE(h.Landed(id));
        EXPECT_TRUE(h.Finish());
    }
    std::string wrong = stated;
    // Flipping one bit makes sure the value differs from the true digest, whatever that is.
    wrong[0] = static_cast<char>(wrong[0] ^ 1);
    download::PrefixHasher h({"sha-256", wrong}, fd, size);
    // No chunk was reported to this hasher, and Finish() must still answer with the mismatch.
    auto st = h.Finish();
    ASSERT_FALSE(st);
    EXPECT_TRUE(
        st.error().Message().starts_with("downloaded file does not match the sha-256 digest stated by the "
                                         "server ("))
        << st.error().Message();
    ::close(fd);
}

// Its state grows with the chunks that arrive, never with the size a server
// claims: made for a claim of about a million terabytes in a child limited
// to 1 GiB of address space, it neither throws nor aborts.
[[noreturn, maybe_unused]] void HashAClaimUnderOneGiB() {
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    // The exit status tells the cases apart: 2 when the limit could not be set, 1 when Landed()
    // failed, 0 when all went well.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    // At 10485760 bytes a chunk this claim means about 95 billion chunks, so even one bit for each
    // would take some 12 GB. Descriptor -1 cannot be read, so Landed(3) succeeds only if it does
    // not try to read the file while chunks 0 to 2 are absent.
    download::PrefixHasher h({"sha-256", std::string(32, 'x')}, -1, 999'999'999'999'999'999);
    std::_Exit(h.Landed(3) ? 0 : 1);
}

TEST(DownloadChecks, PrefixHasherIsNotSizedByTheClaim) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit the limit";
#else
    // The limit has to be set in a child: it would hold for all later tests in this process, and
    // raising a hard limit again takes privileges.
    EXPECT_EXIT(HashAClaimUnderOneGiB(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace

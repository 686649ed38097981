// The download's reading of the validators and stated digests of an answer:
// any header text, in any of the fields they come in. A digest that is taken
// must have its algorithm's length; the validator must never be a weak ETag.

#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "download/checks.hpp"
#include "memfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    static const char* const kFields[] = {"Repr-Digest", "Digest", "ETag", "Last-Modified", "Content-Digest"};
    client::Headers h;
    while (in.remaining_bytes() > 0) {
        const char* name = kFields[in.ConsumeIntegralInRange<size_t>(0, std::size(kFields) - 1)];
        h.Add(name, in.ConsumeRandomLengthString(512));
    }
    auto d = download::ParseStatedDigest(h);
    if (d && d->has_value()) {
        const auto& got = **d;
        const size_t want = got.algorithm == "sha-256" ? 32 : got.algorithm == "sha-512" ? 64 : 0;
        if (want == 0 || got.value.size() != want)
            fuzz::Fail("digest " + got.algorithm + " of " + std::to_string(got.value.size()) + " bytes");
    } else if (!d) {
        (void)d.error().Message();
    }
    const auto v = download::ValidatorOf(h);
    if (v.etag.starts_with("W/")) fuzz::Fail("a weak ETag taken as validator: " + v.etag);
    client::Request req;
    download::MakeConditional(req, v);
    // The first answer a watch sees is the version: the same headers again never differ from it.
    download::VersionWatch watch;
    if (!watch.Check(h) || !watch.Check(h)) fuzz::Fail("an answer taken as another version than itself");
    return 0;
}

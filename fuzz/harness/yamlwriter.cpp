// The YAML writer as a round trip: any record, with any bytes in its texts,
// is written and must load back equal; base64 must too.

#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "clientconfig/clientconfig.hpp"
#include "clientconfig/yamltext.hpp"
#include "configeq.hpp"
#include "memfile.hpp"
#include "text/base64.hpp"

namespace {

// Up to 64 bytes of any value, NUL and line feeds included; "" once the input is used up.
std::string Text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(64); }

std::vector<std::string> Texts(FuzzedDataProvider& in) {
    std::vector<std::string> out(in.ConsumeIntegralInRange<size_t>(0, 3));
    for (auto& s : out) s = Text(in);
    return out;
}

// Fields take their bytes in statement order, and the braced list for OSInfo is evaluated left to
// right, so an input gives the same record on each run. Reordering the reads changes what saved
// inputs stand for.
clientconfig::ClientConfig Record(FuzzedDataProvider& in) {
    clientconfig::ClientConfig cfg;
    cfg.UserName = Text(in);
    cfg.UserToken = Text(in);
    cfg.Organization = Text(in);
    cfg.OrgToken = Text(in);
    cfg.Server = Text(in);
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 3); n > 0; --n) {
        clientconfig::EnableOptions opts;
        std::string id = Text(in);
        opts.Provider = Text(in);
        opts.OSInfo = {Text(in), Text(in), Text(in)};
        opts.RepoIDs = Texts(in);
        opts.ServerOpts = Texts(in);
        // A repeated id replaces the earlier options, so the record may hold fewer than the drawn
        // number of products: two ids read after the input ran out are both "" and leave one
        // entry.
        cfg.EnabledProducts.insert_or_assign(std::move(id), std::move(opts));
    }
    return cfg;
}

void CheckBase64(const std::string& bytes) {
    std::string back;
    if (!text::Base64Decode(text::Base64Encode(bytes), &back) || back != bytes)
        fuzz::Fail("base64 does not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const clientconfig::ClientConfig cfg = Record(in);
    // UserName serves here simply as a string of arbitrary bytes.
    CheckBase64(cfg.UserName);

    const std::string text = clientconfig::Encode(cfg);
    // `file` has to live until the load is done: its path names a descriptor that the destructor
    // closes.
    fuzz::MemFile file(text);
    auto back = clientconfig::LoadConfigFromFile(file.Path());
    // Whatever Record builds has to load, so a refusal is a finding here and not an accepted
    // outcome.
    if (!back) fuzz::Fail("written record does not load: " + back.error().Message() + "\n" + text);
    if (!fuzz::SameRecord(cfg, *back)) fuzz::Fail("written record loads back different:\n" + text);
    return 0;
}

#include "clientconfig/clientconfig.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <exception>
#include <set>

#include <yaml-cpp/yaml.h>

#include "clientconfig/yamlbounds.hpp"
#include "clientconfig/yamltext.hpp"
#include "common/fs.hpp"
#include "common/path.hpp"
#include "common/strings.hpp"
#include "common/tempfiles.hpp"
#include "common/try.hpp"
#include "debug/debug.hpp"
#include "text/base64.hpp"
#include "text/escape.hpp"
#include "text/hex.hpp"

namespace clientconfig {
namespace {

constexpr const char* kBinaryTag = "tag:yaml.org,2002:binary";

// ---- reading ---------------------------------------------------------------

// Far above any real configuration (a few KiB, a few hundred values), far
// below what hurts a host: the node tree of the worst text within these
// bounds stays within a few MiB.
constexpr size_t kMaxConfigBytes = size_t{1} << 20;
constexpr YamlBounds kConfigBounds{.maxValues = 20000, .maxTextBytes = kMaxConfigBytes, .maxDepth = 32};

// The whole file; an empty text with `missing` set when there is no file.
// Only a regular file is read (a symlink to one is followed, as always).
common::Result<std::string> ReadWhole(const std::string& path, bool* missing) {
    *missing = false;
    auto fd = common::OpenRegular(path);
    if (!fd) {
        if (fd.error().Errno() == ENOENT) {
            *missing = true;
            return std::string();
        }
        return std::unexpected(fd.error());
    }
    std::string data;
    TRY(common::ReadAll(fd->get(), data, path, kMaxConfigBytes));
    return data;
}

const char* KindName(const YAML::Node& n) {
    switch (n.Type()) {
        case YAML::NodeType::Map:
            return "a mapping";
        case YAML::NodeType::Sequence:
            return "a list";
        case YAML::NodeType::Scalar:
            return "a text";
        default:
            return "nothing";
    }
}

// "yaml: error at line 3, column 5: <what>" with the node's position.
common::Error DecodeError(const YAML::Node& n, const std::string& what) {
    const YAML::Mark m = n.Mark();
    std::string where =
        m.is_null() ? "" : " at line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1);
    return common::Error("yaml: error" + where + ": " + what);
}

common::Error WrongKind(const YAML::Node& n, const std::string& field, const char* expected) {
    return DecodeError(n, field + ": expected " + std::string(expected) + ", found " + KindName(n));
}

// A null (or absent) node leaves a field empty, as a missing key does.
bool IsEmpty(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }

common::Status ReadText(const YAML::Node& n, const std::string& field, std::string* out) {
    if (IsEmpty(n)) {
        out->clear();
        return common::Ok();
    }
    if (!n.IsScalar()) return common::Fail(WrongKind(n, field, "a text"));
    if (n.Tag() == kBinaryTag) {
        if (!text::Base64Decode(n.Scalar(), out))
            return common::Fail(DecodeError(n, field + ": invalid base64 in a !!binary text"));
        return common::Ok();
    }
    *out = n.Scalar();
    return common::Ok();
}

common::Status ReadList(const YAML::Node& n, const std::string& field, std::vector<std::string>* out) {
    out->clear();
    if (IsEmpty(n)) return common::Ok();
    if (!n.IsSequence()) return common::Fail(WrongKind(n, field, "a list"));
    for (const auto& item : n) {
        std::string text;
        TRY(ReadText(item, field, &text));
        out->push_back(std::move(text));
    }
    return common::Ok();
}

// Calls `fn(key, value)` for every entry of a mapping. Keys must be texts
// and appear once: a reader that silently picked one of two values would
// make the file mean different things to different tools.
template <class Fn>
common::Status ForEachEntry(const YAML::Node& n, const std::string& field, Fn fn) {
    if (IsEmpty(n)) return common::Ok();
    if (!n.IsMap()) return common::Fail(WrongKind(n, field, "a mapping"));
    std::set<std::string> seen;
    for (const auto& entry : n) {
        std::string key;
        TRY(ReadText(entry.first, field + " key", &key));
        if (!seen.insert(key).second)
            return common::Fail(DecodeError(entry.first, "mapping key " + text::Quote(key) + " already defined"));
        TRY(fn(key, entry.second));
    }
    return common::Ok();
}

common::Status ReadOSInfo(const YAML::Node& n, const std::string& field, OSInfo* out) {
    return ForEachEntry(n, field, [&](const std::string& key, const YAML::Node& v) -> common::Status {
        if (key == "osID") return ReadText(v, field + ".osID", &out->OSID);
        if (key == "osVersion") return ReadText(v, field + ".osVersion", &out->OSVersion);
        if (key == "arch") return ReadText(v, field + ".arch", &out->Arch);
        return common::Ok();
    });
}

common::Status ReadOptions(const YAML::Node& n, const std::string& field, EnableOptions* out) {
    return ForEachEntry(n, field, [&](const std::string& key, const YAML::Node& v) -> common::Status {
        if (key == "provider") return ReadText(v, field + ".provider", &out->Provider);
        if (key == "osInfo") return ReadOSInfo(v, field + ".osInfo", &out->OSInfo);
        if (key == "repoIDs") return ReadList(v, field + ".repoIDs", &out->RepoIDs);
        if (key == "serverOpts") return ReadList(v, field + ".serverOpts", &out->ServerOpts);
        return common::Ok();
    });
}

common::Status ReadProducts(const YAML::Node& n, decltype(ClientConfig::EnabledProducts)* out) {
    return ForEachEntry(n, "enabled", [&](const std::string& id, const YAML::Node& v) -> common::Status {
        EnableOptions opts;
        TRY(ReadOptions(v, "enabled." + id, &opts));
        // NaturalLess keeps IDs apart that differ only in leading zeros, so
        // this cannot collide with a key that ForEachEntry let through.
        out->insert_or_assign(id, std::move(opts));
        return common::Ok();
    });
}

common::Status Decode(const YAML::Node& root, ClientConfig* cfg) {
    if (IsEmpty(root)) return common::Ok();  // a null document: the empty record
    if (!root.IsMap()) return common::Fail(WrongKind(root, "document", "a mapping"));
    return ForEachEntry(root, "document", [&](const std::string& key, const YAML::Node& v) -> common::Status {
        if (key == "userName") return ReadText(v, key, &cfg->UserName);
        if (key == "userToken") return ReadText(v, key, &cfg->UserToken);
        if (key == "organization") return ReadText(v, key, &cfg->Organization);
        if (key == "orgToken") return ReadText(v, key, &cfg->OrgToken);
        if (key == "server") return ReadText(v, key, &cfg->Server);
        if (key == "enabled") return ReadProducts(v, &cfg->EnabledProducts);
        return common::Ok();
    });
}

// ---- natural order -----------------------------------------------------------

// <0, 0, >0 for two runs of digits by numeric value, whatever their length.
int CompareNumbers(std::string_view a, std::string_view b) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Natural comparison: runs of digits by value, other bytes by byte value.
// A digit never meets a non-digit inside a number, so comparing the bytes
// there orders every number consistently against every other character.
int CompareNatural(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (text::IsDigit(a[i]) && text::IsDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && text::IsDigit(a[ie])) ++ie;
            while (je < b.size() && text::IsDigit(b[je])) ++je;
            if (int c = CompareNumbers(a.substr(i, ie - i), b.substr(j, je - j)); c != 0) return c;
            i = ie;
            j = je;
            continue;
        }
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

bool NaturalLess::operator()(const std::string& a, const std::string& b) const {
    int c = CompareNatural(a, b);
    // IDs equal by value ("p-01", "p-1") are still different IDs: fall back
    // to byte order so that the map keeps both.
    return c != 0 ? c < 0 : a < b;
}

common::Result<ClientConfig> LoadConfigFromFile(const std::string& path) {
    bool missing = false;
    auto data = ReadWhole(path, &missing);
    if (!data) return common::Wrapf("failed to open config: ", data.error());
    if (missing) {
        debug::Printf("no config file at %s\n", path);
        return ClientConfig{};
    }
    return ParseConfig(*data);
}

common::Result<ClientConfig> ParseConfig(std::string_view text) {
    ClientConfig cfg;
    if (text.empty()) return cfg;
    TRY(CheckYamlBounds(text, kConfigBounds));
    try {
        YAML::Node root = YAML::Load(std::string(text));
        TRY(Decode(root, &cfg));
    } catch (const YAML::Exception& e) {
        return common::Fail(std::string(e.what()));
    } catch (const std::exception& e) {  // e.g. out of memory on a huge document
        return common::Fail(std::string("yaml: ") + e.what());
    }
    return cfg;
}

std::string Encode(const ClientConfig& cfg) {
    using yamltext::Key;
    using yamltext::Value;
    std::string out;
    out += "userName:" + Value(cfg.UserName, 0);
    out += "userToken:" + Value(cfg.UserToken, 0);
    out += "organization:" + Value(cfg.Organization, 0);
    out += "orgToken:" + Value(cfg.OrgToken, 0);
    out += "server:" + Value(cfg.Server, 0);
    if (cfg.EnabledProducts.empty()) {
        out += "enabled: {}\n";
        return out;
    }
    out += "enabled:\n";
    auto list = [&out](const char* key, const std::vector<std::string>& items) {
        if (items.empty()) return;
        out += std::string("    ") + key + ":\n";
        for (const auto& item : items) out += "      -" + Value(item, 6);
    };
    for (const auto& [id, opts] : cfg.EnabledProducts) {
        out += Key(id, 2) + "\n";
        out += "    provider:" + Value(opts.Provider, 4);
        out += "    osInfo:\n";
        out += "      osID:" + Value(opts.OSInfo.OSID, 6);
        out += "      osVersion:" + Value(opts.OSInfo.OSVersion, 6);
        out += "      arch:" + Value(opts.OSInfo.Arch, 6);
        list("repoIDs", opts.RepoIDs);
        list("serverOpts", opts.ServerOpts);
    }
    return out;
}

// The file is replaced, never rewritten in place: the new record goes to a
// temporary file beside it, is flushed to disk and renamed over the old file,
// so a crash, a full disk or a failed write leaves the old record intact.
// The messages name the steps of a plain open/encode/close write, which
// callers and users know:
//   temporary file not created   -> "could not open client config file"
//   writing the text fails       -> "could not encode client config"
//   flush to disk or rename fail -> "could not close yaml encoder"
common::Status Store::Persist(const ClientConfig& cfg) const {
    TRY(EnsureDir());
    const std::string text = Encode(cfg);
    auto file = common::AtomicFile::Create(file_, 0600, common::FileContent::Credentials);
    if (!file) return common::Wrapf("could not open client config file: ", file.error());
    if (auto w = file->Write(text); !w) return common::Wrapf("could not encode client config: ", w.error());
    if (auto c = file->Commit(); !c) return common::Wrapf("could not close yaml encoder: ", c.error());
    debug::Printf("stored client config in %s\n", file_);
    return common::Ok();
}

common::Result<common::FileLock> Store::Lock(const common::FileLock::WaitNotice& onWait) const {
    TRY(EnsureDir());
    auto lock = common::FileLock::Acquire(common::LockPathFor(file_), onWait);
    if (!lock) return common::Wrapf("could not lock client config: ", lock.error());
    // Litter only: a failure here must not stop the run that needs the lock.
    const std::string name = common::BaseName(file_);
    auto removed = common::RemoveStaleTempFiles(dir_, [&name](std::string_view n) { return n == name; });
    if (!removed)
        debug::Printf("could not remove stale temporary files: %s\n", removed.error());
    else if (*removed > 0)
        debug::Printf("removed %d stale temporary file(s) of %s\n", *removed, file_);
    return lock;
}

common::Status Store::EnsureDir() const {
    struct stat st {};
    if (::stat(dir_.c_str(), &st) != 0 && errno == ENOENT) {
        if (auto made = common::MkdirAll(dir_, 0750); !made)
            return common::Wrapf("could not create client config directory: ", made.error());
    }
    return common::Ok();
}

}  // namespace clientconfig

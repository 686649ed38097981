#pragma once
// The host's status record: what the last state-changing command and the
// last refresh did, per recorded product, so that a fleet can alert on
// hosts whose repositories went stale. Written as /var/lib/quarn/status.json
// (a documented interface: readers ignore members they do not know) and,
// when a textfile directory is set, as metrics in the Prometheus text format.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace status {

inline constexpr int kVersion = 1;

// Seconds since the epoch; none for a time never known.
using Time = std::optional<std::int64_t>;

std::int64_t Now();

// RFC 3339 in UTC with "Z", whole seconds.
std::string FormatTime(std::int64_t t);
std::optional<std::int64_t> ParseTime(std::string_view text);

// The record's name of a fault ("not_found", "auth", "proxy", ...).
std::string_view ClassName(common::Fault f);

// How one attempt ended; the class and message only for a failure.
struct Outcome {
    bool ok = true;
    std::string faultClass;
    std::string message;

    static Outcome Of(const common::Status& st);
    bool operator==(const Outcome&) const = default;
};

struct Command {
    std::string name;
    Time start, end;
    Outcome outcome;
};

struct Refresh {
    Time lastAttemptStart, lastAttemptEnd;
    std::optional<bool> ok;  // none before any refresh
    Time lastSuccess;
};

struct Product {
    Time lastAttempt, lastSuccess;
    Outcome outcome;
};

struct Record {
    std::string client;  // the client's version
    std::string server;  // without credentials
    std::optional<Command> lastCommand;
    Refresh refresh;
    std::map<std::string, Product> products;
};

// The file's JSON text.
std::string Encode(const Record& rec);
// Fails for text that is not a status record of this version.
common::Result<Record> Decode(std::string_view text);

// The metrics file's text; `enabled` is the count of recorded products.
std::string Metrics(const Record& rec, std::size_t enabled);

// What one command did, gathered while it runs and applied to the record,
// under the host's lock, when it ends.
class Journal {
public:
    void Product(const std::string& id, std::int64_t when, const common::Status& st);
    void Refresh(std::int64_t start, std::int64_t end, const common::Status& st);
    void Command(std::string name, std::int64_t start, std::int64_t end, const common::Status& st);

    // Applies the changes to `rec`. With `recorded` known, the products
    // become exactly those of `recorded` that have an entry: a disabled
    // product leaves none behind.
    void ApplyTo(Record& rec, const std::optional<std::set<std::string>>& recorded) const;

private:
    std::map<std::string, std::pair<std::int64_t, Outcome>> products_;
    std::optional<status::Refresh> refresh_;
    std::optional<status::Command> command_;
};

// The status file and the optional metrics directory of one host.
class Store {
public:
    // `textfileDir` empty: no metrics are written.
    Store(std::string file, std::string textfileDir, std::string clientVersion)
        : file_(std::move(file)), textfileDir_(std::move(textfileDir)), clientVersion_(std::move(clientVersion)) {}

    // The record as stored; a fresh one when there is no file, or one that
    // cannot be read or is of another version (it is then replaced).
    Record Load() const;
    // Replaces the file (0644; its directory made 0755 when missing). Callers
    // hold the host's lock.
    common::Status Save(const Record& rec) const;
    // Replaces quarn.prom in the textfile directory; nothing without one.
    common::Status SaveMetrics(const Record& rec, std::size_t enabled) const;

    const std::string& File() const { return file_; }
    const std::string& TextfileDir() const { return textfileDir_; }
    const std::string& ClientVersion() const { return clientVersion_; }

private:
    std::string file_;
    std::string textfileDir_;
    std::string clientVersion_;
};

}  // namespace status

/*
 * Turns the host's status record into JSON text and back, and merges the results of a command into
 * it. Encode and Decode work through small helpers that handle one object or member each, and the
 * first read error ends a Decode. A Journal holds the attempts of one command until ApplyTo merges
 * them into a Record. Store::Load supplies that Record, and Save and SaveMetrics write it. ApplyTo
 * needs the loaded record rather than a fresh one, because the times of earlier successes are
 * carried over from it.
 */
#include "status/status.hpp"

#include <chrono>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "common/try.hpp"
#include "jsonread/jsonread.hpp"

namespace status {
namespace {

using Json = nlohmann::ordered_json;
constexpr jsonread::Rules kRules = jsonread::kMetadataDocument;

// An unknown time is written as null, so the member is present either way.
Json TimeJSON(const Time& t) { return t ? Json(FormatTime(*t)) : Json(nullptr); }

void PutOutcome(Json& j, const Outcome& o) {
    j["result"] = o.ok ? "ok" : "failed";
    if (o.ok) return;
    j["class"] = o.faultClass;
    j["message"] = o.message;
}

// An empty text leaves `out` as it was, which is none in a fresh record. A text in another form is
// an error and fails the whole Decode.
common::Status ReadTime(const jsonread::Object& o, std::string_view name, Time& out) {
    std::string text;
    TRY(o.Read(name, text));
    if (text.empty()) return common::Ok();
    out = ParseTime(text);
    if (!out) return common::Fail("member " + std::string(name) + " is not an RFC 3339 time");
    return common::Ok();
}

common::Status ReadOutcome(const jsonread::Object& o, Outcome& out) {
    std::string result;
    TRY(o.Read("result", result));
    // Only the exact word "failed" makes a failure; other text, and none at all, reads as success.
    // ReadRefresh differs: there only "ok" is a success.
    out.ok = result != "failed";
    if (out.ok) return common::Ok();
    return jsonread::All([&] { return o.Read("class", out.faultClass); },
                         [&] { return o.Read("message", out.message); });
}

common::Status ReadCommand(const jsonread::Object& root, Record& rec) {
    if (root.Find("last_command") == nullptr) return common::Ok();
    TRY_ASSIGN(auto o, root.Nested("last_command", "last_command"));
    // Filled as a local and moved in at the end, so a read error leaves no half-read command in
    // `rec`.
    Command c;
    TRY(o.Read("name", c.name));
    TRY(ReadTime(o, "start", c.start));
    TRY(ReadTime(o, "end", c.end));
    TRY(ReadOutcome(o, c.outcome));
    rec.lastCommand = std::move(c);
    return common::Ok();
}

common::Status ReadRefresh(const jsonread::Object& root, Refresh& r) {
    TRY_ASSIGN(auto o, root.Nested("refresh", "refresh"));
    TRY(ReadTime(o, "last_attempt_start", r.lastAttemptStart));
    TRY(ReadTime(o, "last_attempt_end", r.lastAttemptEnd));
    TRY(ReadTime(o, "last_success", r.lastSuccess));
    std::string result;
    TRY(o.Read("result", result));
    // An empty result keeps `ok` at none, the state before any refresh.
    if (!result.empty()) r.ok = result == "ok";
    return common::Ok();
}

common::Status ReadProducts(const jsonread::Object& root, std::map<std::string, Product>& out) {
    const nlohmann::json* products = root.Find("products");
    if (products == nullptr) return common::Ok();
    // Checked before items(), which would also walk an array and give its indexes as IDs.
    if (!products->is_object()) return common::Fail("member products is not an object");
    for (const auto& [id, value] : products->items()) {
        TRY_ASSIGN(auto o, jsonread::Object::Open(value, kRules, "products." + id));
        Product p;
        TRY(ReadTime(o, "last_attempt", p.lastAttempt));
        TRY(ReadTime(o, "last_success", p.lastSuccess));
        TRY(ReadOutcome(o, p.outcome));
        out[id] = std::move(p);
    }
    return common::Ok();
}

// The record of `j`, whose version has been checked.
common::Result<Record> FromJSON(const nlohmann::json& j) {
    TRY_ASSIGN(auto root, jsonread::Object::Open(j, kRules, "status"));
    Record rec;
    TRY(root.Read("client", rec.client));
    TRY(root.Read("server", rec.server));
    TRY(ReadCommand(root, rec));
    TRY(ReadRefresh(root, rec.refresh));
    TRY(ReadProducts(root, rec.products));
    return rec;
}

}  // namespace

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string FormatTime(std::int64_t t) {
    const auto secs = static_cast<std::time_t>(t);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[32];
    // The form takes 20 characters for a four-digit year, as 0 gives "1970-01-01T00:00:00Z", so it
    // fits `buf`.
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

std::optional<std::int64_t> ParseTime(std::string_view text) {
    // Only the form written here: "YYYY-MM-DDTHH:MM:SSZ".
    std::tm tm{};
    // strptime reads up to a NUL, which a string_view need not have, hence the copy.
    const std::string s(text);
    const char* end = ::strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    // strptime stops after the "Z", so text left behind it has to be refused here.
    if (end == nullptr || *end != '\0') return std::nullopt;
    // timegm takes the fields as UTC; mktime would shift them by the host's time zone.
    return static_cast<std::int64_t>(::timegm(&tm));
}

std::string_view ClassName(common::Fault f) {
    switch (f) {
        case common::Fault::NotFound:
            return "not_found";
        case common::Fault::Auth:
            return "auth";
        case common::Fault::Proxy:
            return "proxy";
        case common::Fault::TLS:
            return "tls";
        case common::Fault::Network:
            return "network";
        case common::Fault::Server:
            return "server";
        case common::Fault::Local:
            // Leaves the switch for the return below, which also serves a value without a case of
            // its own.
            break;
    }
    return "local";
}

Outcome Outcome::Of(const common::Status& st) {
    // The default Outcome is a success with empty class and message.
    if (st) return {};
    return {.ok = false, .faultClass = std::string(ClassName(st.error().FaultKind())), .message = st.error().Message()};
}

std::string Encode(const Record& rec) {
    Json j;
    // ordered_json keeps the order of insertion, so the order of these statements is the order of
    // members in the file.
    j["version"] = kVersion;
    j["client"] = rec.client;
    j["server"] = rec.server;
    if (rec.lastCommand) {
        Json& c = j["last_command"];
        c["name"] = rec.lastCommand->name;
        c["start"] = TimeJSON(rec.lastCommand->start);
        c["end"] = TimeJSON(rec.lastCommand->end);
        PutOutcome(c, rec.lastCommand->outcome);
    } else {
        j["last_command"] = nullptr;
    }
    // ordered_json keeps its members in a vector, so adding one can invalidate references to the
    // others. `r` is therefore filled completely before "products" is added to `j`, and below each
    // `e` before the next product is.
    Json& r = j["refresh"];
    r["last_attempt_start"] = TimeJSON(rec.refresh.lastAttemptStart);
    r["last_attempt_end"] = TimeJSON(rec.refresh.lastAttemptEnd);
    r["result"] = rec.refresh.ok ? Json(*rec.refresh.ok ? "ok" : "failed") : Json(nullptr);
    r["last_success"] = TimeJSON(rec.refresh.lastSuccess);
    // Set to an object at once, so a record without products gives {} and not null.
    Json& products = j["products"] = Json::object();
    for (const auto& [id, p] : rec.products) {
        Json& e = products[id];
        e["last_attempt"] = TimeJSON(p.lastAttempt);
        e["last_success"] = TimeJSON(p.lastSuccess);
        PutOutcome(e, p.outcome);
    }
    // With `replace`, bytes that are not valid UTF-8, say in an error message, become U+FFFD; the
    // default handler would throw.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

common::Result<Record> Decode(std::string_view text) {
    nlohmann::json j;
    try {
        // parse throws on bad text; the exception is turned into an error here, so callers handle
        // a Result only.
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return common::Fail(std::string("not JSON: ") + e.what());
    }
    // The version is checked before any other member is read, so FromJSON sees only the layout it
    // knows.
    if (!j.is_object() || !j.contains("version") || j["version"] != kVersion)
        return common::Fail("not a status record of version " + std::to_string(kVersion));
    return FromJSON(j);
}

void Journal::Product(const std::string& id, std::int64_t when, const common::Status& st) {
    // A second attempt at the same product within one command replaces the first.
    products_[id] = {when, Outcome::Of(st)};
}

void Journal::Refresh(std::int64_t start, std::int64_t end, const common::Status& st) {
    // The type is qualified because plain Refresh means this method inside Journal. lastSuccess
    // stays none here; ApplyTo works it out from the older record.
    refresh_ =
        status::Refresh{.lastAttemptStart = start, .lastAttemptEnd = end, .ok = st.has_value(), .lastSuccess = {}};
}

void Journal::Command(std::string name, std::int64_t start, std::int64_t end, const common::Status& st) {
    command_ = status::Command{.name = std::move(name), .start = start, .end = end, .outcome = Outcome::Of(st)};
}

void Journal::ApplyTo(Record& rec, const std::optional<std::set<std::string>>& recorded) const {
    if (command_) rec.lastCommand = command_;
    if (refresh_) {
        // `ok` can be dereferenced because Journal::Refresh sets it each time. With an older
        // success at 100, a refresh from 200 to 205 gives 205 when it succeeded and keeps 100 when
        // it failed. This is read before the next line overwrites rec.refresh.
        const Time success = *refresh_->ok ? refresh_->lastAttemptEnd : rec.refresh.lastSuccess;
        rec.refresh = *refresh_;
        rec.refresh.lastSuccess = success;
    }
    for (const auto& [id, attempt] : products_) {
        // Creates the entry on a product's first attempt; an existing one keeps its lastSuccess
        // when this attempt failed.
        auto& p = rec.products[id];
        p.lastAttempt = attempt.first;
        if (attempt.second.ok) p.lastSuccess = attempt.first;
        p.outcome = attempt.second;
    }
    // Runs after the attempts are merged, so a product that was attempted but is not in `recorded`
    // is dropped too. Without `recorded` nothing is removed.
    if (recorded) std::erase_if(rec.products, [&](const auto& entry) { return !recorded->contains(entry.first); });
}

Record Store::Load() const {
    Record rec;
    std::string text;
    auto fd = common::OpenRegular(file_);
    if (fd && common::ReadAll(fd->get(), text, file_, 1 << 20)) {
        // Any failure up to here leaves the empty `rec`, so a damaged file never stops a command.
        if (auto decoded = Decode(text)) rec = std::move(*decoded);
    }
    // Set even over a stored value, so the next Save names the client that writes it.
    rec.client = clientVersion_;
    return rec;
}

common::Status Store::Save(const Record& rec) const {
    const auto slash = file_.rfind('/');
    // A bare file name or a file directly under "/" has no directory to make.
    if (slash != std::string::npos && slash > 0) TRY(common::MkdirAll(file_.substr(0, slash), 0755));
    TRY_ASSIGN(auto out, common::AtomicFile::Create(file_, 0644));
    TRY(out.Write(Encode(rec)));
    // Reached only when the whole text was written; an earlier error returns before Commit.
    return out.Commit();
}

// Unlike Save, this makes no call to create the directory.
common::Status Store::SaveMetrics(const Record& rec, std::size_t enabled) const {
    if (textfileDir_.empty()) return common::Ok();
    TRY_ASSIGN(auto out, common::AtomicFile::Create(textfileDir_ + "/quarn.prom", 0644));
    TRY(out.Write(Metrics(rec, enabled)));
    return out.Commit();
}

}  // namespace status

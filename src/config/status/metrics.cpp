// The status record as node_exporter's textfile collector reads it: the
// Prometheus text format, gauges only.

#include <string>
#include <utility>
#include <vector>

#include "status/status.hpp"
#include "text/escape.hpp"

namespace status {
namespace {

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

// Family sets the name that later Sample calls print, so a family is opened before its samples,
// and all its samples are written before the next Family call. The text format wants the lines of
// one family in one group.
class Writer {
public:
    // Starts a family: its HELP and TYPE lines.
    void Family(std::string_view name, std::string_view help) {
        name_ = name;
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += " gauge\n";
    }

    // After Family("quarn_products_enabled", ...), Sample(3) appends "quarn_products_enabled 3";
    // without labels the braces are left out. The label views are read only during the call.
    void Sample(std::int64_t value, const Labels& labels = {}) {
        out_ += name_;
        if (!labels.empty()) {
            out_ += '{';
            for (size_t i = 0; i < labels.size(); ++i) {
                if (i > 0) out_ += ',';
                out_ += labels[i].first;
                // Only the value is escaped. Label names, metric names and help texts go out as
                // they are, so they must already be valid in the format.
                out_ += "=\"" + text::PrometheusLabelValue(labels[i].second) + '"';
            }
            out_ += '}';
        }
        out_ += ' ' + std::to_string(value) + '\n';
    }

    // Moves the text out, so this is the last call on a Writer.
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
    std::string name_;
};

std::int64_t Seconds(const Time& t) { return t.value_or(0); }

}  // namespace

std::string Metrics(const Record& rec, std::size_t enabled) {
    Writer w;
    w.Family("quarn_refresh_last_attempt_timestamp_seconds", "Start of the last refresh attempt, 0 before any.");
    w.Sample(Seconds(rec.refresh.lastAttemptStart));
    w.Family("quarn_refresh_last_success_timestamp_seconds",
             "End of the last refresh in which every product refreshed, 0 before any.");
    w.Sample(Seconds(rec.refresh.lastSuccess));
    w.Family("quarn_refresh_success", "1 when the last refresh refreshed every product, else 0.");
    // A host that never refreshed gives 0 here, like a failed refresh; the last attempt's
    // timestamp of 0 tells the two apart.
    w.Sample(rec.refresh.ok.value_or(false) ? 1 : 0);
    w.Family("quarn_products_enabled", "Products recorded as enabled on this host.");
    w.Sample(static_cast<std::int64_t>(enabled));

    w.Family("quarn_product_refresh_success", "1 when the product's last attempt succeeded, else 0.");
    // Each product family has its own loop over the products: a single loop would mix the lines of
    // different families.
    for (const auto& [id, p] : rec.products) w.Sample(p.outcome.ok ? 1 : 0, {{"product", id}});
    w.Family("quarn_product_last_success_timestamp_seconds", "Last success of the product, 0 before any.");
    for (const auto& [id, p] : rec.products) w.Sample(Seconds(p.lastSuccess), {{"product", id}});
    w.Family("quarn_product_error", "1 for a product whose last attempt failed, by the class of the failure.");
    // Only failed products get a sample, so a product's series ends once it succeeds.
    for (const auto& [id, p] : rec.products)
        if (!p.outcome.ok) w.Sample(1, {{"product", id}, {"class", p.outcome.faultClass}});

    w.Family("quarn_info", "The client's version and the server it uses.");
    w.Sample(1, {{"version", rec.client}, {"server", rec.server}});
    return w.Take();
}

}  // namespace status

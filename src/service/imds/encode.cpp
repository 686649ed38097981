// The X-IMDS-Data document: compact JSON written by hand so that member order,
// omission and escaping are exactly fixed (the receiving side compares texts).

#include <cstdint>
#include <string>
#include <string_view>

#include "imds/imds.hpp"
#include "text/escape.hpp"

namespace imds {
namespace {

// Writes the members of one object, leaving out the empty ones on request.
class ObjectWriter {
public:
    // The braces follow the writer's lifetime: the opening one is written here, the closing one by
    // the destructor. A nested writer on the same string must therefore be gone before the outer
    // one starts its next member.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    // A copy would add a second closing brace to the same text when it is destroyed.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Starts a member whose value the caller writes next.
    std::string& Key(std::string_view key) {
        // The comma goes before every member but the first, so members that are left out leave no
        // stray comma. The caller must append exactly one value before the next call.
        if (!first_) out_ += ',';
        first_ = false;
        out_ += text::JSONString(key);
        out_ += ':';
        return out_;
    }
    void String(std::string_view key, std::string_view value) { Key(key) += text::JSONString(value); }
    // An empty value drops the whole member, key included, whereas String writes it as "".
    void OptionalString(std::string_view key, std::string_view value) {
        if (!value.empty()) String(key, value);
    }
    void OptionalList(std::string_view key, const std::vector<std::string>& values) {
        // An empty list is left out, not written as []. This has to be decided before Key, which
        // already writes to the output.
        if (values.empty()) return;
        std::string& out = Key(key);
        out += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out += ',';
            out += text::JSONString(values[i]);
        }
        out += ']';
    }

private:
    std::string& out_;
    bool first_ = true;
};

// The caller has written the key by now, so a plan with no texts still becomes {}. The closing
// brace is added when `w` goes out of scope.
void AppendPlan(std::string& out, const AzurePlan& p) {
    ObjectWriter w(out);
    w.OptionalString("name", p.Name);
    w.OptionalString("product", p.Product);
    w.OptionalString("publisher", p.Publisher);
}

void AppendImageRef(std::string& out, const AzureImageRef& r) {
    ObjectWriter w(out);
    w.OptionalString("publisher", r.Publisher);
    w.OptionalString("offer", r.Offer);
    w.OptionalString("sku", r.SKU);
    w.OptionalString("version", r.Version);
}

void AppendListing(std::string& out, const ListingLegitimacy& l) {
    ObjectWriter w(out);
    w.OptionalList("marketplace_product_codes", l.MarketplaceProductCodes);
    // The test is whether a plan is set, not whether it has content. collectAzure always sets one,
    // so an Azure host without a plan sends "azure_plan":{}.
    if (l.AzurePlan) AppendPlan(w.Key("azure_plan"), *l.AzurePlan);
    if (l.AzureImageReference) AppendImageRef(w.Key("azure_image_reference"), *l.AzureImageReference);
    w.OptionalList("gcp_licenses", l.GCPLicenses);
    w.OptionalString("oci_image_ocid", l.OCIImageOCID);
}

// Each collector fills one of these ids; the empty ones are left out.
void AppendTracking(std::string& out, const InstanceTracking& t) {
    ObjectWriter w(out);
    w.OptionalString("aws_instance_id", t.AWSInstanceID);
    w.OptionalString("azure_vm_id", t.AzureVMID);
    w.OptionalString("gcp_instance_id", t.GCPInstanceID);
    w.OptionalString("oci_instance_ocid", t.OCIInstanceOCID);
}

// The width is a minimum: 7 at width 2 gives 07, and a longer number is not cut. Values must not
// be negative, as the zeros would land before the minus sign; the callers make sure of that.
void AppendDigits(std::string& out, int64_t v, int width) {
    std::string digits = std::to_string(v);
    if (digits.size() < static_cast<size_t>(width)) out.append(static_cast<size_t>(width) - digits.size(), '0');
    out += digits;
}

}  // namespace

common::Result<std::string> FormatRFC3339(const LocalTime& t) {
    using namespace std::chrono;
    // Both ends are excluded, which keeps the offset's hours within two digits, at most 23:59.
    if (t.UTCOffset <= -hours(24) || t.UTCOffset >= hours(24)) {
        return common::Fail("time zone offset outside of range (-24h, 24h)");
    }
    // A full second would need ten digits and break the nine-digit fraction below.
    if (t.Nanos < nanoseconds(0) || t.Nanos >= seconds(1)) return common::Fail("nanoseconds outside of range");
    // The wall-clock reading in the zone, as if it were UTC.
    const sys_seconds wall = t.Seconds + t.UTCOffset;
    // Rounds towards the past, so the time of day is never negative: one second before the epoch
    // is 1969-12-31 at 23:59:59.
    const sys_days day = floor<days>(wall);
    const year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    // The year is checked after the offset is applied, because the local year is the one written.
    if (!ymd.ok() || y < 0 || y > 9999) return common::Fail("year outside of range [0,9999]");
    const hh_mm_ss<seconds> tod{wall - day};

    std::string out;
    AppendDigits(out, y, 4);
    out += '-';
    AppendDigits(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    AppendDigits(out, static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    AppendDigits(out, tod.hours().count(), 2);
    out += ':';
    AppendDigits(out, tod.minutes().count(), 2);
    out += ':';
    AppendDigits(out, tod.seconds().count(), 2);
    if (int64_t ns = t.Nanos.count(); ns != 0) {
        std::string frac;
        AppendDigits(frac, ns, 9);
        // The nine digits keep leading zeros and lose trailing ones: 5000 ns becomes 000005000 and
        // then .000005. The value is not zero here, so some digit remains.
        frac.erase(frac.find_last_not_of('0') + 1);
        out += '.';
        out += frac;
    }
    if (t.UTCOffset == seconds(0)) {
        out += 'Z';
        return out;
    }
    // The offset is written in whole minutes. The sign is taken off before the division: -19800
    // seconds are -330 minutes, which gives -05:30.
    const int64_t offsetMinutes = duration_cast<minutes>(t.UTCOffset).count();
    out += offsetMinutes < 0 ? '-' : '+';
    const int64_t abs = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    AppendDigits(out, abs / 60, 2);
    out += ':';
    AppendDigits(out, abs % 60, 2);
    return out;
}

common::Result<std::string> Encode(const Data& data) {
    // The time is the only part that can fail, so it is formatted before any text is written.
    auto when = FormatRFC3339(data.CollectionTime);
    if (!when) return common::Wrapf("failed to encode collection_time: ", when.error());
    std::string out;
    {
        // The inner block ends the writer, and so adds the last brace, before the result is made
        // from `out`.
        ObjectWriter w(out);
        w.String("provider", data.Provider);
        if (data.ListingLegitimacy) AppendListing(w.Key("listing_legitimacy"), *data.ListingLegitimacy);
        if (data.InstanceTracking) AppendTracking(w.Key("instance_tracking"), *data.InstanceTracking);
        w.String("collection_time", *when);
    }
    return out;
}

}  // namespace imds

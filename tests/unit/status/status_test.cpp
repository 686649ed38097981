/*
 * Checks how the outcomes of a run are gathered in a journal, merged into a lasting record, and
 * then written as JSON or as metrics text. Most tests start from one shared record in which a good
 * refresh is followed a week later by one that loses a product. From it they check that a failure
 * leaves the earlier success time in place, that entries follow the set of recorded products, and
 * that the file reads back to the same text. The store tests add file modes and what loading gives
 * when the file is absent or has another version.
 */
#include "status/status.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testutil/tempdir.hpp"

namespace {

using status::Record;

// The two times are 604800 seconds apart, exactly seven days, so a success time carried over from
// the old run cannot be mistaken for one from the new run.
constexpr std::int64_t kWeekAgo = 1796677201;  // 2026-12-07T21:00:01Z
constexpr std::int64_t kNow = 1797282001;      // 2026-12-14T21:00:01Z

common::Status NotFound() {
    common::Error e("failed to refresh product prod-c: got error from server: 404: no such product");
    // The mark, not the 404 in the message, is what the tests expect to see as the class
    // "not_found" in the record, the file and the metrics.
    e.MarkFault(common::Fault::NotFound);
    return common::Fail(e);
}

// A week-old good refresh of prod-a and prod-c, then a refresh now in
// which prod-c is gone at the service.
Record AfterRevokedRun() {
    // Two journals are applied to the same record in time order. The second must find the entries
    // left by the first, or there would be no earlier success to keep.
    Record rec;
    rec.client = "v2.1.6";
    rec.server = "https://quarn.example.com";
    status::Journal good;
    good.Product("prod-a", kWeekAgo, common::Ok());
    good.Product("prod-c", kWeekAgo, common::Ok());
    // Start and end differ by a second because the record keeps the start of the last attempt but
    // the end of the last success.
    good.Refresh(kWeekAgo - 1, kWeekAgo, common::Ok());
    good.ApplyTo(rec, std::set<std::string>{"prod-a", "prod-c"});

    status::Journal bad;
    bad.Product("prod-a", kNow, common::Ok());
    bad.Product("prod-c", kNow, NotFound());
    // The refresh as a whole fails although prod-a succeeded. Its end, two seconds after kNow,
    // must not show up as a success time.
    bad.Refresh(kNow - 1, kNow + 2, NotFound());
    bad.Command("refresh", kNow - 1, kNow + 2, NotFound());
    // prod-c is still in the recorded set, so its entry stays and can hold both the new failure
    // and the old success.
    bad.ApplyTo(rec, std::set<std::string>{"prod-a", "prod-c"});
    return rec;
}

// Text that is not a full UTC time gives nullopt and not 0, since 0 is itself a valid time, the
// start of 1970. A date alone, a missing Z and text after the Z are all refused.
TEST(StatusTime, RFC3339InUTC) {
    EXPECT_EQ(status::FormatTime(kWeekAgo), "2026-12-07T21:00:01Z");
    EXPECT_EQ(status::ParseTime("2026-12-07T21:00:01Z"), kWeekAgo);
    EXPECT_EQ(status::FormatTime(0), "1970-01-01T00:00:00Z");
    for (const char* bad : {"", "2026-12-07", "2026-12-07T21:00:01", "2026-12-07T21:00:01Zjunk", "yesterday"})
        EXPECT_EQ(status::ParseTime(bad), std::nullopt) << bad;
}

TEST(StatusJournal, FailureKeepsTheLastSuccess) {
    Record rec = AfterRevokedRun();
    EXPECT_EQ(rec.refresh.ok, false);
    // The failed run moves the attempt time on to kNow - 1, while the success time below stays a
    // week old.
    EXPECT_EQ(rec.refresh.lastAttemptStart, kNow - 1);
    EXPECT_EQ(rec.refresh.lastSuccess, kWeekAgo);
    // A product is judged by its own attempt: prod-a counts as refreshed now even though the run
    // it belonged to failed.
    EXPECT_TRUE(rec.products["prod-a"].outcome.ok);
    EXPECT_EQ(rec.products["prod-a"].lastSuccess, kNow);
    const auto& c = rec.products["prod-c"];
    EXPECT_EQ(c.lastAttempt, kNow);
    EXPECT_EQ(c.lastSuccess, kWeekAgo);
    EXPECT_EQ(c.outcome.faultClass, "not_found");
    ASSERT_TRUE(rec.lastCommand);
    EXPECT_EQ(rec.lastCommand->outcome.faultClass, "not_found");
}

// The set given to ApplyTo decides which entries survive: prod-c goes because the set no longer
// names it, even though the journal says nothing about prod-c.
TEST(StatusJournal, OnlyRecordedProductsKeepEntries) {
    Record rec = AfterRevokedRun();
    status::Journal disable;
    disable.Command("disable", kNow, kNow, common::Ok());
    disable.ApplyTo(rec, std::set<std::string>{"prod-a"});
    EXPECT_EQ(rec.products.size(), 1U);
    EXPECT_TRUE(rec.products.contains("prod-a"));

    // An enable that failed for a product never recorded leaves no entry; with
    // the record unknown the entries stay as they were.
    status::Journal enable;
    enable.Product("prod-x", kNow, NotFound());
    enable.ApplyTo(rec, std::set<std::string>{"prod-a"});
    EXPECT_FALSE(rec.products.contains("prod-x"));
    status::Journal unknown;
    // nullopt means the recorded products are not known, which differs from an empty set: nothing
    // may be dropped on that ground.
    unknown.ApplyTo(rec, std::nullopt);
    EXPECT_EQ(rec.products.size(), 1U);
}

// The record has a success, a failure and a last command, so the round trip covers filled members
// as well as the error class.
TEST(StatusFile, EncodesAndReadsBack) {
    Record rec = AfterRevokedRun();
    const std::string text = status::Encode(rec);
    EXPECT_NE(text.find(R"("last_success": "2026-12-07T21:00:01Z")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("class": "not_found")"), std::string::npos) << text;
    auto back = status::Decode(text);
    ASSERT_TRUE(back) << back.error().Message();
    // Comparing the second encoding with the first covers all that the file holds without
    // comparing records member by member. It needs the encoder to give the same text for the same
    // record.
    EXPECT_EQ(status::Encode(*back), text);
}

// A time or result not yet known is written as null, so a reader can tell it from a failure or
// from the time 0. Products are an empty object instead, as there is simply nothing to list.
TEST(StatusFile, NeverKnownIsNull) {
    const std::string text = status::Encode(Record{});
    EXPECT_NE(text.find(R"("last_command": null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("last_attempt_start": null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("result": null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("products": {})"), std::string::npos) << text;
}

TEST(StatusFile, RejectsWhatIsNotThisVersion) {
    // In turn: no text, a value that is not an object, no version, another version, a version of
    // the wrong type, and the right version with a time that does not parse.
    const char* cases[] = {"",
                           "[]",
                           "{}",
                           R"({"version": 2})",
                           R"({"version": "1"})",
                           R"({"version": 1, "refresh": {"last_success": "last week"}})"};
    for (const char* text : cases) EXPECT_FALSE(status::Decode(text)) << text;
    // Members a later client adds are ignored.
    EXPECT_TRUE(status::Decode(R"({"version": 1, "later": {"x": 1}})"));
}

TEST(StatusStore, WritesWorldReadableFilesAndReplacesABrokenOne) {
    testutil::TempDir tmp;
    // Neither the status file's directory nor the metrics directory exists yet. Save has to create
    // the first, with its parents.
    status::Store store(tmp / "var/lib/quarn/status.json", tmp / "textfile", "v9.9.9");
    EXPECT_EQ(store.Load().products.size(), 0U);  // no file yet

    ASSERT_TRUE(store.Save(AfterRevokedRun()));
    EXPECT_EQ(testutil::ModeOf(tmp / "var/lib/quarn"), 0755U);
    EXPECT_EQ(testutil::ModeOf(store.File()), 0644U);
    Record loaded = store.Load();
    EXPECT_EQ(loaded.client, "v9.9.9");  // the running client's
    EXPECT_EQ(loaded.refresh.lastSuccess, kWeekAgo);

    // The test makes the metrics directory itself before metrics are saved into it.
    ASSERT_EQ(::mkdir((tmp / "textfile").c_str(), 0755), 0);
    ASSERT_TRUE(store.SaveMetrics(loaded, 2));
    EXPECT_EQ(testutil::ModeOf(tmp / "textfile/quarn.prom"), 0644U);

    testutil::WriteFile(store.File(), "{\"version\": 7}");
    // A file with another version loads as a record without a success time, not as an error the
    // caller must handle.
    EXPECT_FALSE(store.Load().refresh.lastSuccess);
}

// Compares the whole text, so order, help lines and label quoting are all fixed. The start of the
// attempt shows as 1797282000, which is kNow - 1, and prod-c keeps its week-old success time while
// its error sample appears.
TEST(StatusMetrics, TextFormatOfARunWithALostProduct) {
    Record rec = AfterRevokedRun();
    // A quote and a backslash in a label value must come out with a backslash before them, or the
    // sample line could not be parsed.
    rec.server = "https://quarn.example.com/a\"b\\c";
    EXPECT_EQ(status::Metrics(rec, 2),
              "# HELP quarn_refresh_last_attempt_timestamp_seconds Start of the last refresh attempt, 0 before any.\n"
              "# TYPE quarn_refresh_last_attempt_timestamp_seconds gauge\n"
              "quarn_refresh_last_attempt_timestamp_seconds 1797282000\n"
              "# HELP quarn_refresh_last_success_timestamp_seconds End of the last refresh in which every product "
              "refreshed, 0 before any.\n"
              "# TYPE quarn_refresh_last_success_timestamp_seconds gauge\n"
              "quarn_refresh_last_success_timestamp_seconds 1796677201\n"
              "# HELP quarn_refresh_success 1 when the last refresh refreshed every product, else 0.\n"
              "# TYPE quarn_refresh_success gauge\n"
              "quarn_refresh_success 0\n"
              "# HELP quarn_products_enabled Products recorded as enabled on this host.\n"
              "# TYPE quarn_products_enabled gauge\n"
              "quarn_products_enabled 2\n"
              "# HELP quarn_product_refresh_success 1 when the product's last attempt succeeded, else 0.\n"
              "# TYPE quarn_product_refresh_success gauge\n"
              "quarn_product_refresh_success{product=\"prod-a\"} 1\n"
              "quarn_product_refresh_success{product=\"prod-c\"} 0\n"
              "# HELP quarn_product_last_success_timestamp_seconds Last success of the product, 0 before any.\n"
              "# TYPE quarn_product_last_success_timestamp_seconds gauge\n"
              "quarn_product_last_success_timestamp_seconds{product=\"prod-a\"} 1797282001\n"
              "quarn_product_last_success_timestamp_seconds{product=\"prod-c\"} 1796677201\n"
              "# HELP quarn_product_error 1 for a product whose last attempt failed, by the class of the failure.\n"
              "# TYPE quarn_product_error gauge\n"
              "quarn_product_error{product=\"prod-c\",class=\"not_found\"} 1\n"
              "# HELP quarn_info The client's version and the server it uses.\n"
              "# TYPE quarn_info gauge\n"
              "quarn_info{version=\"v2.1.6\",server=\"https://quarn.example.com/a\\\"b\\\\c\"} 1\n");
}

// Unlike the JSON, which uses null, the metrics give 0 for what has not happened. The enabled
// count is passed in apart from the record.
TEST(StatusMetrics, BeforeAnyRefreshEverythingIsZero) {
    const std::string text = status::Metrics(Record{}, 0);
    for (const char* line : {"quarn_refresh_last_attempt_timestamp_seconds 0\n",
                             "quarn_refresh_last_success_timestamp_seconds 0\n", "quarn_refresh_success 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Samples labelled by product need an entry in the record, so an empty record must give none.
    EXPECT_EQ(text.find("{product="), std::string::npos);
}

}  // namespace

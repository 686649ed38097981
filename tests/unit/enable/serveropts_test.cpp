/*
 * Checks the path from "key=value" server options to the query string of a request.
 * processServerOpts splits the options and replaces each $(command) with its output, EncodeQuery
 * turns the result into text, and getDnfRepos appends it after the OS fields. Commands run through
 * the real RunCapture, so these tests need a working shell.
 */
#include <gtest/gtest.h>
#include <filesystem>

#include "enable/fixtures.hpp"
#include "enable/internal.hpp"
#include "testutil/tempdir.hpp"

namespace {

using enable::EncodeQuery;
using enable::processServerOpts;

// The options as they reach the query string.
std::string Encoded(const std::vector<std::string>& opts) {
    // A failure comes back as text with a prefix, so the table can list good and bad options side
    // by side.
    auto q = processServerOpts(opts, common::RunCapture);
    if (!q) return "ERROR: " + q.error().Message();
    return EncodeQuery(*q);
}

TEST(ServerOpts, SplitTrimSortAndEncode) {
    struct Case {
        std::vector<std::string> opts;
        std::string want;
    };
    // The split is at the first "=", so "a=b=c" has the value "b=c". Keys are sorted, and values
    // of a repeated key keep their order. A space becomes "+" and é its two UTF-8 bytes, but a
    // rejected option is quoted untrimmed.
    const Case cases[] = {
        {{"  key  =  value  "}, "key=value"},
        {{"a=b=c"}, "a=b%3Dc"},
        {{"k=1", "k=2"}, "k=1&k=2"},
        {{"b=2", "a=1"}, "a=1&b=2"},
        {{"Z=1", "a=2", "_=3"}, "Z=1&_=3&a=2"},  // byte order
        {{"=empty-key"}, "=empty-key"},
        {{"k="}, "k="},
        {{"q=a b&c/d?é~-_."}, "q=a+b%26c%2Fd%3F%C3%A9~-_."},
        {{"sp ace=x"}, "sp+ace=x"},
        {{"novalue"}, "ERROR: invalid server option format (expected key=value): novalue"},
        {{"ok=1", " bad "}, "ERROR: invalid server option format (expected key=value):  bad "},
    };
    for (const auto& c : cases) EXPECT_EQ(Encoded(c.opts), c.want) << c.opts.back();
}

// Output is trimmed per command before it is inserted, so "$( echo x )y" gives "xy" without a line
// break in between.
TEST(ServerOpts, CommandSubstitution) {
    struct Case {
        std::string opt;
        std::string want;
    };
    const Case cases[] = {
        {"k=$(echo word)", "word"},  // trailing line break trimmed
        {"k=$(printf '  padded \\n\\n')", "padded"},
        {"k=pre-$(echo a)-mid-$(echo b)-post", "pre-a-mid-b-post"},  // text between kept
        {"k=$(echo one; echo two >&2)", "one"},                      // standard error not taken
        {"k=$(cat)", ""},                                            // standard input empty
        {"k=$()", "$()"},                                            // no command: no match
        {"k=$(echo a", "$(echo a"},                                  // unclosed: no match
        {"k=$( echo x )y", "xy"},
    };
    for (const auto& c : cases) {
        auto q = processServerOpts({c.opt}, common::RunCapture);
        ASSERT_TRUE(q) << c.opt << ": " << q.error().Message();
        ASSERT_EQ(q->at("k").size(), 1u);
        EXPECT_EQ(q->at("k")[0], c.want) << c.opt;
    }
}

TEST(ServerOpts, FailingCommandNamesTheLastFailureAfterRunningAll) {
    auto q = processServerOpts({"k=$(exit 3)"}, common::RunCapture);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().Message(), "failed to execute bash command 'exit 3': exit status 3");

    testutil::TempDir dir;
    std::string marker = dir / "ran";
    // Three commands in one value: the first and last fail, and the middle one leaves a file. The
    // error names exit 5, so a later failure replaces an earlier one.
    auto two = processServerOpts({"k=$(exit 4)-$(touch " + marker + ")-$(exit 5)"}, common::RunCapture);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().Message(), "failed to execute bash command 'exit 5': exit status 5");
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the commands after a failure still run";
}

TEST(ServerOpts, QueryAppendedToTheRequest) {
    enabletest::FakeAPI api;
    api.text["/p"] = "x";
    auto got = enable::getDnfRepos(api, "/p", "el", "9.4", "", {"b=$(echo 2)", "a=1"}, common::RunCapture);
    ASSERT_TRUE(got);
    ASSERT_EQ(api.requests.size(), 1u);
    // The OS fields come first in fixed order, followed by the sorted options. An empty
    // architecture is still sent as "arch=".
    EXPECT_EQ(api.requests[0], "/p?osid=el&osversion=9.4&arch=&a=1&b=2");

    auto noOpts = enable::getDnfRepos(api, "/p", "el", "9.4", "x86_64", {}, common::RunCapture);
    ASSERT_TRUE(noOpts);
    EXPECT_EQ(api.requests[1], "/p?osid=el&osversion=9.4&arch=x86_64");
}

// The OS fields are encoded like option values, so "el&admin=1" stays one value and adds no
// parameter of its own.
TEST(ServerOpts, TripleCannotChangeTheQuery) {
    enabletest::FakeAPI api;
    api.text["/p"] = "x";
    ASSERT_TRUE(enable::getDnfRepos(api, "/p", "el&admin=1", "9.4 beta", "x86_64#", {}, common::RunCapture));
    EXPECT_EQ(api.requests[0], "/p?osid=el%26admin%3D1&osversion=9.4+beta&arch=x86_64%23");
}

TEST(ServerOpts, ErrorsAreWrapped) {
    enabletest::FakeAPI api;
    auto bad = enable::getDnfRepos(api, "/p", "el", "9", "x", {"oops"}, common::RunCapture);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(),
              "failed to process server options: invalid server option format (expected key=value): oops");
    // Options are processed before the request, so a malformed one costs no call to the service.
    EXPECT_TRUE(api.requests.empty());
    auto missing = enable::getDnfRepos(api, "/nope", "el", "9", "x", {}, common::RunCapture);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "failed to get dnf configuration: 404 Not Found: no config");
}

}  // namespace

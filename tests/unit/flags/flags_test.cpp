// Binding unset flags to QUARN_* variables.

#include <gtest/gtest.h>

#include "cli/test_app.hpp"
#include "flags/flags.hpp"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

TEST(FlagsEnvName, FromLongName) {
    EXPECT_EQ(flags::EnvName("json"), "QUARN_JSON");
    EXPECT_EQ(flags::EnvName("no-post-scripts"), "QUARN_NO_POST_SCRIPTS");
    EXPECT_EQ(flags::EnvName("server-opts"), "QUARN_SERVER_OPTS");
}

struct Case {
    const char* name;
    Env env;
    cli::Args argv;
    // Begins with "prerun;", followed by the command that ran with its arguments and flag values.
    // A trace of just "prerun;" means the command body was not reached.
    std::string trace;
    std::string error = {};
};

// Has to stay above kCases: both are initialised at run time in order of definition, and two rows
// copy this string.
const std::string kJsonYes =
    "invalid argument \"yes\" for \"-j, --json\" flag: strconv.ParseBool: parsing \"yes\": invalid syntax";

// A flag given on the command line counts as set even when its value is false, so --json=false
// beats QUARN_JSON=true. When two variables are rejected, the later flag name supplies the error:
// "concurrency" sorts before "json", so the last row expects the json message.
const Case kCases[] = {
    {"variable sets an unset flag", {{"QUARN_JSON", "true"}}, {"list"}, "prerun;list [] json=1 debug=0"},
    {"command line wins", {{"QUARN_JSON", "true"}}, {"list", "--json=false"}, "prerun;list [] json=0 debug=0"},
    {"empty variable ignored", {{"QUARN_JSON", ""}}, {"list"}, "prerun;list [] json=0 debug=0"},
    {"debug value set from the variable", {{"QUARN_DEBUG", "T"}}, {"list"}, "prerun;list [] json=0 debug=1"},
    {"help variable has no effect", {{"QUARN_HELP", "true"}}, {"list"}, "prerun;list [] json=0 debug=0"},
    {"other commands' flags untouched",
     {{"QUARN_USER", "a"}, {"QUARN_REPO", "r"}},
     {"list"},
     "prerun;list [] json=0 debug=0"},
    {"list value is one element",
     {{"QUARN_REPO", "a,b"}},
     {"enable", "x"},
     "prerun;enable [x] repo=a,b provider=default yes=0 nps=0"},
    {"list from the command line wins",
     {{"QUARN_REPO", "a,b"}},
     {"enable", "x", "-r", "c"},
     "prerun;enable [x] repo=c provider=default yes=0 nps=0"},
    {"text default replaced",
     {{"QUARN_PROVIDER", "aws"}, {"QUARN_NO_POST_SCRIPTS", "1"}},
     {"enable", "x"},
     "prerun;enable [x] repo= provider=aws yes=0 nps=1"},
    {"deprecated flag set without notice",
     {{"QUARN_OLD", "o"}},
     {"upload", "a", "b"},
     "prerun;upload [a b] new= old=o"},
    {"rejected value ends the invocation", {{"QUARN_JSON", "yes"}}, {"list"}, "prerun;", kJsonYes},
    {"rejected int16",
     {{"QUARN_CONCURRENCY", "abc"}, {"QUARN_URL", "u"}},
     {"download"},
     "prerun;",
     "invalid argument \"abc\" for \"-c, --concurrency\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
    {"last rejected value in name order",
     {{"QUARN_JSON", "yes"}, {"QUARN_CONCURRENCY", "abc"}},
     {"download"},
     "prerun;",
     kJsonYes},
};

class FlagsEnvBinding : public ::testing::TestWithParam<Case> {};

TEST_P(FlagsEnvBinding, Runs) {
    const Case& c = GetParam();
    clitest::ExpectRun(c.env, c.argv, c.error, c.trace, "");
}

// Shown in test listings instead of the case's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Flags, FlagsEnvBinding, ::testing::ValuesIn(kCases), clitest::CaseName<Case>);

TEST(FlagsEnvBindingForms, BooleanForms) {
    const std::pair<const char*, bool> forms[] = {
        {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
        {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
    };
    for (const auto& [value, want] : forms) {
        // The variable is put in place before Run, which is where the binding shows its effect.
        clitest::ScopedEnv env(Env{{"QUARN_JSON", value}});
        clitest::TestApp app;
        // Starts from the opposite of the wanted value, so the check passes only if the variable
        // really changed the flag. For "0" json begins true and must end false.
        app.json = !want;
        ASSERT_TRUE(app.Run({"list"})) << value;
        EXPECT_EQ(app.json, want) << value;
    }
}

// One bad value makes the run fail but does not stop the other variables from being applied,
// whether their flag names sort before or after the bad one.
TEST(FlagsEnvBindingForms, AcceptedValuesApplyDespiteARejectedOne) {
    clitest::ScopedEnv env(Env{{"QUARN_CONCURRENCY", "abc"}, {"QUARN_URL", "u"}, {"QUARN_JSON", "1"}});
    clitest::TestApp app;
    ASSERT_FALSE(app.Run({"download"}));
    EXPECT_EQ(app.url, "u");
    EXPECT_TRUE(app.json);
    // The rejected "abc" must leave 5 in place and not turn the value into zero.
    EXPECT_EQ(app.concurrency, 5);
}

}  // namespace

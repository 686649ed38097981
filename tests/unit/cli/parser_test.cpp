// The parser over a table of command lines: what ran, what was printed, and
// the exact failure messages.

#include <gtest/gtest.h>

#include "cli/test_app.hpp"
#include "url/url.hpp"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// One command line and everything it should cause. Rows that leave out err and env still check
// something: that nothing reaches stderr, and that the result does not depend on any QUARN_*
// variable.
struct Case {
    const char* name;
    // The words after the program name, so the first one is normally the command.
    cli::Args argv;
    // A bare "prerun;" means the failure came after the pre-run step: a missing required flag, a
    // broken flag group, or a run step that fails without recording anything, as disable does.
    std::string trace;  // "" : nothing ran, not even the pre-run step
    std::string error;  // "" : success
    std::string err = {};
    Env env = {};
};

// The group is printed in the order it was registered, but the missing names that a row appends
// are sorted. With only url and product set the list is [file repo], although repo was registered
// before file.
const std::string kGroupMissing =
    "if any flags in the group [product repo file] are set they must all be set; missing ";
// The same two orders apply here: [url file] as registered, then [file url] sorted.
const std::string kUrlFile =
    "if any flags in the group [url file] are set none of the others can be; [file url] were all set";
// The rejected value appears twice, once in the flag's message and once in the number parser's own
// message, hence two placeholders.
const std::string kInt16 = "invalid argument \"%s\" for \"-c, --concurrency\" flag: strconv.ParseInt: parsing \"%s\": ";

// Each pass fills the first placeholder still left, so v must not contain "%s" itself or the
// second pass would replace text inside the inserted value. For "08" and "invalid syntax" the
// message ends in: parsing "08": invalid syntax.
std::string Int16Error(const std::string& v, const std::string& why) {
    std::string s = kInt16;
    for (int i = 0; i < 2; ++i) s.replace(s.find("%s"), 2, v);
    return s + why;
}

// The rows pin the order of the stages: find the command, parse the flags, check the argument
// count, run the pre-run step, check required flags, check groups, run. A line with two mistakes
// reports the earlier stage, so "bogus --nope" names the command and not the flag. In a word of
// short letters, booleans are used up one by one and the first value letter takes the rest: -yPaws
// sets yes and provider=aws. After -jdx the message names only what is left, -x. Add a row beside
// those of the same stage.
const Case kCases[] = {
    // Finding the command.
    {"alias", {"register", "-u", "a", "-t", "b"}, "prerun;login user=a token=b hostid=", ""},
    {"hidden command runs", {"noauth-login"}, "prerun;noauth-login", ""},
    {"deprecated command notice first",
     {"dnf", "x"},
     "prerun;dnf [x]",
     "",
     "Command \"dnf\" is deprecated, Use the enable command instead\n"},
    {"global flag before the command", {"-j", "list"}, "prerun;list [] json=1 debug=0", ""},
    {"value flag before the command word",
     {"-c", "7", "download"},
     "prerun;download url= product= repo= file= c=7",
     ""},
    {"command names are case-sensitive",
     {"List"},
     "",
     "unknown command \"List\" for \"app\"\n\nDid you mean this?\n\tlist\n"},
    {"suggestion by distance", {"lis"}, "", "unknown command \"lis\" for \"app\"\n\nDid you mean this?\n\tlist\n"},
    {"suggestions in registration order, deprecated left out",
     {"d"},
     "",
     "unknown command \"d\" for \"app\"\n\nDid you mean this?\n\tdisable\n\tdownload\n"},
    {"hidden and help never suggested", {"noauth"}, "", "unknown command \"noauth\" for \"app\""},
    {"help not suggested", {"hel"}, "", "unknown command \"hel\" for \"app\""},
    {"no suggestion", {"completion"}, "", "unknown command \"completion\" for \"app\""},
    {"unknown command before flag errors", {"bogus", "--nope"}, "", "unknown command \"bogus\" for \"app\""},
    {"unknown command after a global flag", {"-d", "bogus"}, "", "unknown command \"bogus\" for \"app\""},

    // Flag syntax.
    {"grouped boolean letters", {"list", "-dj", "p1"}, "prerun;list [p1] json=1 debug=1", ""},
    {"boolean with a value", {"ls", "-j", "--json=false"}, "prerun;list [] json=0 debug=0", ""},
    {"boolean never takes the next word", {"list", "-j", "true"}, "prerun;list [true] json=1 debug=0", ""},
    {"flags among arguments, list flag repeated and not split",
     {"enable", "a", "-r", "x", "b", "--repo=y,z", "-rw"},
     "prerun;enable [a b] repo=x|y,z|w provider=default yes=0 nps=0",
     ""},
    {"short value after =", {"enable", "a", "-P=aws"}, "prerun;enable [a] repo= provider=aws yes=0 nps=0", ""},
    {"boolean letter then a value letter",
     {"enable", "a", "-yPaws"},
     "prerun;enable [a] repo= provider=aws yes=1 nps=0",
     ""},
    {"long value as next word",
     {"enable", "--provider", "gcp", "a"},
     "prerun;enable [a] repo= provider=gcp yes=0 nps=0",
     ""},
    {"double dash ends flags",
     {"enable", "--", "-y", "a"},
     "prerun;enable [-y a] repo= provider=default yes=0 nps=0",
     ""},
    {"single dash is an argument", {"list", "-"}, "prerun;list [-] json=0 debug=0", ""},
    {"unknown long flag", {"list", "--bogus"}, "", "unknown flag: --bogus"},
    {"another command's flag", {"list", "--user", "a"}, "", "unknown flag: --user"},
    {"unknown shorthand", {"list", "-v"}, "", "unknown shorthand flag: 'v' in -v"},
    {"unknown shorthand inside a group", {"list", "-jdx"}, "", "unknown shorthand flag: 'x' in -x"},
    {"unknown control letter", {"list", "-\x01"}, "", "unknown shorthand flag: '\\x01' in -\x01"},
    {"long flag needs a value", {"enable", "a", "--provider"}, "", "flag needs an argument: --provider"},
    {"short flag needs a value", {"enable", "a", "-yP"}, "", "flag needs an argument: 'P' in -P"},
    {"three dashes", {"list", "---x"}, "", "bad flag syntax: ---x"},
    {"long flag with no name", {"list", "--=x"}, "", "bad flag syntax: --=x"},
    {"dash followed by =", {"list", "-=x"}, "", "bad flag syntax: -=x"},

    // Values rejected by the flag's kind.
    {"boolean value",
     {"list", "--json=yes"},
     "",
     "invalid argument \"yes\" for \"-j, --json\" flag: strconv.ParseBool: parsing \"yes\": invalid syntax"},
    {"flag without short letter",
     {"enable", "a", "--no-post-scripts=2"},
     "",
     "invalid argument \"2\" for \"--no-post-scripts\" flag: strconv.ParseBool: parsing \"2\": invalid syntax"},
    {"int16 hex", {"download", "-c", "0x10"}, "prerun;download url= product= repo= file= c=16", ""},
    {"int16 binary, negative",
     {"download", "--concurrency=-0b11"},
     "prerun;download url= product= repo= file= c=-3",
     ""},
    {"int16 leading zero is octal", {"download", "-c010"}, "prerun;download url= product= repo= file= c=8", ""},
    {"int16 digit separators", {"download", "-c", "1_000"}, "prerun;download url= product= repo= file= c=1000", ""},
    {"int16 lowest", {"download", "-c", "-32768"}, "prerun;download url= product= repo= file= c=-32768", ""},
    {"int16 syntax", {"download", "-c", "abc"}, "", Int16Error("abc", "invalid syntax")},
    {"int16 empty", {"download", "--concurrency="}, "", Int16Error("", "invalid syntax")},
    {"int16 misplaced separator", {"download", "-c", "1__0"}, "", Int16Error("1__0", "invalid syntax")},
    {"int16 bad octal digit", {"download", "-c", "08"}, "", Int16Error("08", "invalid syntax")},
    {"int16 too large", {"download", "-c", "32768"}, "", Int16Error("32768", "value out of range")},
    {"int16 too small", {"download", "-c", "-32769"}, "", Int16Error("-32769", "value out of range")},
    {"int16 huge",
     {"download", "-c", "99999999999999999999999"},
     "",
     Int16Error("99999999999999999999999", "value out of range")},

    // Argument rules come before the pre-run step.
    {"at least one", {"enable"}, "", "requires at least 1 arg(s), only received 0"},
    {"at most one", {"list", "a", "b"}, "", "accepts at most 1 arg(s), received 2"},
    {"exactly two", {"upload", "a"}, "", "accepts 2 arg(s), received 1"},
    {"no arguments", {"download", "x"}, "", "unknown command \"x\" for \"app download\""},

    // Required flags and groups come after it, required flags first.
    {"required flags missing", {"login"}, "prerun;", "required flag(s) \"token\", \"user\" not set"},
    {"one required flag missing", {"login", "-u", "a"}, "prerun;", "required flag(s) \"token\" not set"},
    {"required flags before groups",
     {"login", "-t", "a", "--hostid", "h"},
     "prerun;",
     "required flag(s) \"user\" not set"},
    {"required flags from the environment",
     {"login"},
     "prerun;login user=a token=b hostid=",
     "",
     "",
     {{"QUARN_USER", "a"}, {"QUARN_TOKEN", "b"}}},
    {"required-together group first", {"download", "-u", "X", "-p", "Y"}, "prerun;", kGroupMissing + "[file repo]"},
    {"required-together group, other names",
     {"download", "-u", "X", "-r", "R"},
     "prerun;",
     kGroupMissing + "[file product]"},
    {"exclusive groups in sorted order", {"download", "-u", "U", "-p", "P", "-r", "R", "-f", "F"}, "prerun;", kUrlFile},
    {"exclusive flag from the environment",
     {"download", "-p", "P", "-r", "R", "-f", "F"},
     "prerun;",
     kUrlFile,
     "",
     {{"QUARN_URL", "U"}}},
    {"structured form",
     {"download", "-p", "P", "-r", "R", "-f", "F"},
     "prerun;download url= product=P repo=R file=F c=5",
     ""},
    {"direct form", {"download", "-u", "U"}, "prerun;download url=U product= repo= file= c=5", ""},
    {"enable switches exclude each other",
     {"enable", "a", "-y", "--no-post-scripts"},
     "prerun;",
     "if any flags in the group [yes no-post-scripts] are set none of the others can be; [no-post-scripts yes] were "
     "all set"},

    // Notices, the run step's error, version.
    {"deprecated flag notice",
     {"upload", "a", "b", "-o", "x"},
     "prerun;upload [a b] new= old=x",
     "",
     "Flag --old has been deprecated, use --new instead\n"},
    {"no notice when parsing fails", {"upload", "a", "b", "--old", "x", "--bogus"}, "", "unknown flag: --bogus"},
    {"run step error", {"disable"}, "prerun;", "boom"},
};

// Holds no state, because ExpectRun builds a new environment and command tree for each row.
class ParserTable : public ::testing::TestWithParam<Case> {};

// The argument order differs from the order of the fields in Case: error goes before trace here.
// Both are strings, so swapping them would still compile.
TEST_P(ParserTable, Runs) {
    const Case& c = GetParam();
    clitest::ExpectRun(c.env, c.argv, c.error, c.trace, c.err);
}

// Shown in test listings instead of the case's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The last argument generates the test names, which GoogleTest requires to be unique within the
// suite, so give each new row a name of its own.
INSTANTIATE_TEST_SUITE_P(Cli, ParserTable, ::testing::ValuesIn(kCases), clitest::CaseName<Case>);

// The text is the root's name, the word "version" and the version string set by the test tree.
// Below the root the letter means nothing, as the table's "list -v" row shows.
TEST(CliExecute, VersionFlagOnRootOnly) {
    for (const char* flag : {"--version", "-v"}) {
        clitest::TestApp app;
        ASSERT_TRUE(app.Run({flag}));
        EXPECT_EQ(app.io.out, "app version v9.9\n");
        EXPECT_EQ(app.trace, "");  // the pre-run step does not run
    }
}

// The variable is there to catch a pre-run step that runs by mistake: that step copies QUARN_USER
// into the user flag, so an empty user shows, along with the empty trace, that it was skipped.
TEST(CliExecute, HelpFlagShowsHelpWithoutPreRun) {
    clitest::ScopedEnv env(Env{{"QUARN_USER", "ignored"}});
    clitest::TestApp app;
    ASSERT_TRUE(app.Run({"login", "-h"}));  // required flags are not checked either
    EXPECT_EQ(app.io.out, app.Sub("login").HelpText());
    // The comparison above takes both sides from the same tree, so it would still pass if HelpText
    // itself were wrong. This one pins the start of the text literally.
    EXPECT_NE(app.io.out.find("Log in\n\nUsage:\n  app login [flags]\n"), std::string::npos);
    EXPECT_EQ(app.trace, "");
    EXPECT_EQ(app.user, "");
}

// Unlike the --help flag, help is a command of its own and so goes through the pre-run step. Being
// hidden only keeps noauth-login out of lists and suggestions; looking it up by name still works.
TEST(CliExecute, HelpCommandRunsPreRunAndFindsHiddenCommands) {
    clitest::TestApp app;
    ASSERT_TRUE(app.Run({"help", "noauth-login"}));
    EXPECT_EQ(app.trace, "prerun;");
    EXPECT_EQ(app.io.out,
              "Connect without authentication\n\nUsage:\n  app noauth-login [flags]\n\n"
              "Flags:\n  -h, --help   help for noauth-login\n\n"
              "Global Flags:\n  -d, --debug   Run in debug mode\n  -j, --json    Output in json\n");
    EXPECT_EQ(app.io.err, "");
}

TEST(CliExecute, HelpCommandWithoutTopicShowsRootHelp) {
    // The second tree is never executed, so the expected text cannot be affected by the run under
    // test.
    clitest::TestApp app, other;
    ASSERT_TRUE(app.Run({"help"}));
    EXPECT_EQ(app.io.out, other.root->HelpText());
}

// The run counts as a success even though the message goes to stderr. Each topic word is quoted by
// itself: bogus in backquotes, but x`y in double quotes because it contains a backquote.
TEST(CliExecute, UnknownHelpTopic) {
    clitest::TestApp app, other;
    ASSERT_TRUE(app.Run({"help", "bogus", "x`y"}));
    EXPECT_EQ(app.io.out, "");
    EXPECT_EQ(app.io.err, "Unknown help topic [`bogus` \"x`y\"]\n" + other.root->UsageText());
}

// The root's run step prints the usage itself and then returns a silent error. The caller
// therefore sees a failure, but one marked as having no message of its own to print.
TEST(CliExecute, BareRootShowsUsageOnStderrSilently) {
    clitest::TestApp app, other;
    auto st = app.Run({});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().IsSilent());
    EXPECT_EQ(app.trace, "prerun;");
    EXPECT_EQ(app.io.out, "");
    EXPECT_EQ(app.io.err, other.root->UsageText());
}

// A command that only groups others shows its help and runs nothing; below
// it, its own pre-run step replaces the root's.
TEST(CliExecute, GroupCommandAndNearestPreRun) {
    // The steps below append to this through a reference, so it must be declared before the
    // commands that hold them.
    std::string trace;
    // Builds a step that logs its label and the command it was handed. The label is captured by
    // value because the returned lambda outlives this call. The name in parentheses is the command
    // chosen on the command line, not the owner of the step, so the root's pre-run step logs
    // "root-prerun(other);" for other.
    auto record = [&trace](std::string what) {
        return [&trace, what](cli::Command& chosen, const cli::Args&) {
            trace += what + "(" + chosen.Name() + ");";
            return common::Ok();
        };
    };
    clitest::FuncCommand root("app", "", record("root"));
    root.preRun = record("root-prerun");
    // AddCommand takes ownership and returns a reference to the stored command, which stays usable
    // while root lives. The cast throws std::bad_cast if the type does not match. Without a run
    // step the group is not runnable.
    auto& group = dynamic_cast<clitest::FuncCommand&>(root.AddCommand(clitest::FuncCommand::New("grp", "Group")));
    group.preRun = record("grp-prerun");
    group.AddCommand(clitest::FuncCommand::New("leaf", "Leaf", record("leaf")));
    root.AddCommand(clitest::FuncCommand::New("other", "Other", record("other")));

    clitest::Captured io;
    // Naming the group alone succeeds and prints its help to stdout, and not even its own pre-run
    // step is called.
    ASSERT_TRUE(root.Execute({"grp"}, io.Streams()));
    EXPECT_EQ(trace, "");
    EXPECT_EQ(io.out, group.HelpText());
    EXPECT_FALSE(group.Runnable());

    // The leaf has no pre-run step, so the search goes up and stops at the first one found, in
    // grp. The root's step is not run in addition.
    ASSERT_TRUE(root.Execute({"grp", "leaf"}, io.Streams()));
    EXPECT_EQ(trace, "grp-prerun(leaf);leaf(leaf);");
    // The steps only append, so the log is emptied before the next command.
    trace.clear();
    ASSERT_TRUE(root.Execute({"other"}, io.Streams()));
    EXPECT_EQ(trace, "root-prerun(other);other(other);");
}

// Each -r adds one element in command-line order, and the second must not overwrite the first.
TEST(CliExecute, ListFlagValueReplacesDefaultThenAppends) {
    clitest::TestApp app;
    ASSERT_TRUE(app.Run({"enable", "a", "-r", "one", "-r", "two"}));
    EXPECT_EQ(app.repos, (std::vector<std::string>{"one", "two"}));
}

// The parser overwrites secret values inside the process's own argument words, one x for each
// character, so no word changes length: tok3n becomes xxxxx. The password p%40ss is masked as the
// six characters it was typed with, not the four it decodes to.
TEST(CliExecute, SecretsLeaveTheProcessArguments) {
    struct Case {
        cli::Args argv;
        cli::Args shown;
        Env env;
    };
    // The forms differ in where the value starts. In -fttok3n the boolean f and the letter t stay
    // and the rest is masked; in -t=tok3n the equals sign stays too. The last row gives the token
    // the same text as the user name, so a search by value would wrongly mask "alice".
    const Case cases[] = {
        {{"login", "-u", "alice", "-t", "tok3n"}, {"login", "-u", "alice", "-t", "xxxxx"}, {}},
        {{"login", "-u", "alice", "--token=tok3n"}, {"login", "-u", "alice", "--token=xxxxx"}, {}},
        {{"login", "-u", "alice", "--token", "tok3n"}, {"login", "-u", "alice", "--token", "xxxxx"}, {}},
        {{"login", "-u", "alice", "-fttok3n"}, {"login", "-u", "alice", "-ftxxxxx"}, {}},
        {{"login", "-u", "alice", "-t=tok3n"}, {"login", "-u", "alice", "-t=xxxxx"}, {}},
        // Only the password of a URL; a URL without one stays as it is.
        {{"login", "-u", "a", "-t", "tok3n", "-s", "http://x:pw@h/"},
         {"login", "-u", "a", "-t", "xxxxx", "-s", "http://x:xx@h/"},
         {}},
        {{"login", "-u", "a", "-t", "tok3n", "-s", "http://x@h/"},
         {"login", "-u", "a", "-t", "xxxxx", "-s", "http://x@h/"},
         {}},
        {{"download", "--url=https://u:p%40ss@h/f"}, {"download", "--url=https://u:xxxxxx@h/f"}, {}},
        // A value from the environment is in no argument.
        {{"login", "-u", "alice"}, {"login", "-u", "alice"}, {{"QUARN_TOKEN", "alice"}}},
    };
    for (const auto& c : cases) {
        clitest::ScopedEnv env(c.env);
        clitest::TestApp app;
        // The flag's secret member is a function that picks the part of the value to hide: all of
        // it, or just the password in a URL. Lookup's result is dereferenced at once, so these
        // names must exist in the test tree.
        app.Sub("login").Flags().Lookup("token")->secret = cli::WholeValue;
        app.Sub("login").Flags().Lookup("server")->secret = url::PasswordIn;
        app.Sub("download").Flags().Lookup("url")->secret = url::PasswordIn;
        // A stand-alone copy of the words that plays the part of the process's argument memory. Do
        // not resize or reassign it once the pointers are taken, or raw would point at freed or
        // stale text.
        cli::Args memory = c.argv;
        std::vector<char*> raw;
        for (auto& word : memory) raw.push_back(word.data());
        // This has to come before Run, which does the masking. Run gets c.argv, a separate copy,
        // so changes can reach memory only through these pointers.
        app.root->SetProcessArgs(raw);
        (void)app.Run(c.argv);
        // Comparing whole vectors also proves that the words without a secret were left alone.
        EXPECT_EQ(memory, c.shown) << common::Join(c.argv, " ");
    }
}

}  // namespace

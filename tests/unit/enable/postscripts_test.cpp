/*
 * Covers post-enable scripts from fetching them through display, saving and the question to
 * running them. Answers come through a pipe read by a LineReader, and the fixture passes that
 * reader with a scratch host to runPostScripts. Script output is checked in `out`; questions and
 * progress are checked in `err`. Several tests also count the saved files, because a script is
 * saved before it is asked about or run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include "common/fs.hpp"
#include "enable/fixtures.hpp"
#include "enable/internal.hpp"
#include "testutil/host.hpp"

namespace {

using enable::LineReader;
using enable::PostScriptMode;
using enabletest::ID;
using testutil::ReadFile;

// Standard input for a test: the given bytes, then end of input.
class Input {
public:
    // The text is written before anyone reads, so it has to fit in the pipe's buffer or the
    // constructor would block. writeEnd closes on return, and that gives the reader its end of
    // input after the last byte.
    explicit Input(const std::string& text) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        common::UniqueFd writeEnd(fds[1]);
        readEnd_.reset(fds[0]);
        (void)common::WriteAll(writeEnd.get(), text);
    }
    int fd() const { return readEnd_.get(); }

private:
    common::UniqueFd readEnd_;
};

// Surrounding blanks and letter case are ignored, and an empty line counts as no.
TEST(ReadNoYesInput, Answers) {
    struct Case {
        std::string input;
        std::string want;
    };
    // An answer counts once its line break has arrived, so "y" alone gives EOF and not yes. For "
    // Yep " the message shows the trimmed text in the case it was typed.
    const Case cases[] = {
        {"y\n", "yes"},
        {"Y\n", "yes"},
        {"yes\n", "yes"},
        {" yes \n", "yes"},
        {"YeS\r\n", "yes"},
        {"n\n", "no"},
        {"NO\n", "no"},
        {"\n", "no"},
        {"  \n", "no"},
        {"yep\n", "unknown input: yep"},
        {" Yep \n", "unknown input: Yep"},
        {"y", "EOF"},
        {"", "EOF"},
    };
    for (const auto& c : cases) {
        Input in(c.input);
        LineReader reader(in.fd());
        auto got = enable::readNoYesInput(reader);
        // Folds yes, no and failure into one string, so that one table can hold all three
        // outcomes.
        std::string text = got ? (*got ? "yes" : "no") : got.error().Message();
        EXPECT_EQ(text, c.want) << "input " << ::testing::PrintToString(c.input);
    }
}

// The same reader has to serve all the questions, as the three answers arrive in the pipe
// together. The last "yes" lacks its line break and ends in EOF.
TEST(ReadNoYesInput, OneReaderServesSuccessivePrompts) {
    Input in("y\nn\nyes");
    LineReader reader(in.fd());
    EXPECT_EQ(enable::readNoYesInput(reader).value(), true);
    EXPECT_EQ(enable::readNoYesInput(reader).value(), false);
    auto third = enable::readNoYesInput(reader);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().Message(), "EOF");
}

// Line breaks and tabs pass through unchanged, while other control characters are turned into
// visible text so that a script can't hide lines on the terminal.
TEST(DisplayScript, ControlCharactersAreShownEscaped) {
    struct Case {
        std::string script;
        std::string shown;
    };
    const Case cases[] = {
        {"#!/bin/sh\n\techo hi\n", "#!/bin/sh\n\techo hi\n"},
        {"echo safe\x1b[2K\x1b[1Arm -rf /\n", "echo safe\\x1b[2K\\x1b[1Arm -rf /\n"},
        {std::string("a\rb\x7f\x00z", 6), "a\\x0db\\x7f\\x00z"},
        {"caf\xc3\xa9 \xe2\x80\xae evil", "caf\xc3\xa9 \\u202e evil"},  // printable UTF-8 kept, bidi override escaped
        {"\xc2\x9b"
         "31m \xff",
         "\\u009b31m \\xff"},  // C1 control, invalid byte
    };
    for (const auto& c : cases) EXPECT_EQ(enable::DisplayScript(c.script), c.shown);
}

// Scripts run on a scratch host: its script directory, output and error.
class PostScripts : public ::testing::Test {
protected:
    std::string scriptDir() { return t.host.paths.scriptDir; }
    // Directory order is unspecified, so the full paths are sorted. A missing directory gives an
    // empty list, which lets tests that expect no file call this too.
    std::vector<std::string> savedFiles() {
        std::vector<std::string> names;
        if (!std::filesystem::exists(scriptDir())) return names;
        for (const auto& e : std::filesystem::directory_iterator(scriptDir())) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Runs with the answers as the input.
    common::Status run(const enable::ScriptMap& scripts, PostScriptMode mode, const std::string& answers = "") {
        // `in` is declared before the reader, so the descriptor stays open as long as the reader
        // exists.
        Input in(answers);
        LineReader reader(in.fd());
        return enable::runPostScripts(t.host, scripts, reader, mode);
    }
    testutil::TestHost t;
    // These refer to members of t, which is why t is declared before them.
    std::string& out = t.out;
    std::string& err = t.err;
};

// The directory is made on demand, so an empty script map leaves no trace on the host.
TEST_F(PostScripts, NoScriptsNoOutputNoDirectory) {
    ASSERT_TRUE(run({}, PostScriptMode::Ask));
    EXPECT_EQ(out + err, "");
    EXPECT_FALSE(std::filesystem::exists(scriptDir()));
}

TEST_F(PostScripts, AskRunsInByteOrderWithPipedAnswers) {
    enable::ScriptMap scripts{{ID("b"), "#!/bin/sh\necho from-b\n"},
                              {ID("a"), "#!/bin/sh\necho from-a; echo err-a >&2\n"},
                              {ID("B"), "#!/bin/sh\necho from-B\n"}};
    // B sorts before a and b: B gets "y", a gets "n", b gets "Y".
    ASSERT_TRUE(run(scripts, PostScriptMode::Ask, "y\nn\nY\n"));
    // Nothing from "a" appears, since its answer was "n".
    EXPECT_EQ(out, "from-B\nfrom-b\n");
    auto files = savedFiles();
    // The declined script is saved as well, so the user can still run it later.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(std::filesystem::status(scriptDir()).permissions(), std::filesystem::perms(0755));
    // Offsets of the questions in the error text. Rising offsets show the order in which the
    // products were asked about.
    std::vector<size_t> prompts;
    for (const auto& id : {"B", "a", "b"}) {
        prompts.push_back(err.find("Product \"" + std::string(id) + "\" has a post-enable script:\n\n"));
        ASSERT_NE(prompts.back(), std::string::npos) << id;
    }
    EXPECT_LT(prompts[0], prompts[1]);
    EXPECT_LT(prompts[1], prompts[2]);
    for (const auto& f : files) {
        EXPECT_EQ(testutil::ModeOf(f), 0755u) << f;
        std::string name = std::filesystem::path(f).filename();
        EXPECT_TRUE(name.starts_with("quarn-post-enable-script-") && name.ends_with(".sh")) << name;
    }
    std::string aPath;
    // The end of the file name differs between saves, so the file of "a" is found by its prefix.
    for (const auto& f : files)
        if (std::filesystem::path(f).filename().string().starts_with("quarn-post-enable-script-a-")) aPath = f;
    ASSERT_FALSE(aPath.empty());
    EXPECT_EQ(ReadFile(aPath), scripts[ID("a")]);
    // "Script saved to" follows the question on the same line because the typed answer comes from
    // a pipe and is not echoed.
    EXPECT_NE(err.find("#!/bin/sh\necho from-a; echo err-a >&2\n\n\nPost-enable script saved to: " + aPath +
                       "\nWould you like to run it? [n/y] Script saved to " + aPath + "\nyou can view or run later\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Running "), std::string::npos);
}

// Same product and same text, yet two files: an earlier saved script is never overwritten. The
// empty output shows that Never saves without running.
TEST_F(PostScripts, EverySaveMakesANewFile) {
    ASSERT_TRUE(run({{ID("p"), "#!/bin/sh\n"}}, PostScriptMode::Never));
    ASSERT_TRUE(run({{ID("p"), "#!/bin/sh\n"}}, PostScriptMode::Never));
    EXPECT_EQ(savedFiles().size(), 2u);
    EXPECT_EQ(out, "");
}

// The script's standard error joins its standard output, so "two" lands between "one" and "three".
// `err` holds nothing but the progress line.
TEST_F(PostScripts, AlwaysRunsWithoutShowingAndMergesOutputInOrder) {
    ASSERT_TRUE(run({{ID("p"), "#!/bin/sh\necho one\necho two >&2\necho three\n"}}, PostScriptMode::Always));
    EXPECT_EQ(out, "one\ntwo\nthree\n");
    auto files = savedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(err, "Running " + files[0] + " ...\n");
}

// The first failure ends the run. The script that failed was saved already, hence one file in each
// row, while the script after it is not.
TEST_F(PostScripts, FailuresEndTheRun) {
    struct Case {
        std::string name;
        enable::ScriptMap scripts;
        std::string answers;
        std::string wantErr;
        size_t wantFiles;
    };
    // The first script prints "secret" before exit 3, yet `out` must stay empty: output is passed
    // on after success. Without a "#!" line the system refuses to execute the file.
    const Case cases[] = {
        {"exit 3 drops output",
         {{ID("a"), "#!/bin/sh\necho secret\nexit 3\n"}, {ID("b"), "#!/bin/sh\necho b\n"}},
         "y\ny\n",
         "exit status 3",
         1},
        {"no interpreter line", {{ID("a"), "echo hi\n"}}, "y\n", "exec format error", 1},
        {"unknown answer", {{ID("a"), "#!/bin/sh\n"}, {ID("b"), "#!/bin/sh\n"}}, "yep\ny\n", "unknown input: yep", 1},
        {"closed input", {{ID("a"), "#!/bin/sh\n"}}, "", "EOF", 1},
    };
    for (const auto& c : cases) {
        // The rows share one host, so texts and saved files of the row before are cleared to keep
        // the counts right.
        out.clear();
        err.clear();
        std::filesystem::remove_all(scriptDir());
        auto st = run(c.scripts, PostScriptMode::Ask, c.answers);
        ASSERT_FALSE(st) << c.name;
        EXPECT_TRUE(st.error().Message().ends_with(c.wantErr)) << c.name << ": " << st.error().Message();
        EXPECT_EQ(out, "") << c.name;
        EXPECT_EQ(savedFiles().size(), c.wantFiles) << c.name << ": later scripts are not saved";
    }
}

TEST_F(PostScripts, DisplayEscapesButFileAndRunStayByteForByte) {
    // The raw escape bytes in the comment test the display. The printf text \033 becomes an escape
    // byte when the script runs, and this one must reach `out` unchanged.
    std::string script = "#!/bin/sh\n# \x1b[8mhidden\x1b[0m\nprintf 'x\\033y'\n";
    ASSERT_TRUE(run({{ID("p"), script}}, PostScriptMode::Ask, "y\n"));
    EXPECT_NE(err.find("# \\x1b[8mhidden\\x1b[0m\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(out, "x\x1by");
    EXPECT_EQ(ReadFile(savedFiles().at(0)), script);
}

TEST_F(PostScripts, OutputSinkFailure) {
    Input in("");
    LineReader reader(in.fd());
    // Only the output sink fails. Always mode asks nothing, so the empty input plays no part in
    // the result.
    t.host.io.out = [](std::string_view) -> common::Status { return common::Fail("write /dev/stdout: broken pipe"); };
    auto st = enable::runPostScripts(t.host, {{ID("p"), "#!/bin/sh\necho x\n"}}, reader, PostScriptMode::Always);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "failed to write output: write /dev/stdout: broken pipe");
}

TEST_F(PostScripts, ScriptDirectoryCannotBeMade) {
    // A regular file takes the place of a parent of the script directory, so the directory can't
    // be created.
    testutil::WriteFile(t.tmp / "opt", "a file in the way");
    auto st = run({{ID("p"), "#!/bin/sh\n"}}, PostScriptMode::Never);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with("failed to create script dir: ")) << st.error().Message();
}

TEST_F(PostScripts, ScriptDirectoryOthersCanWriteIsRefused) {
    std::filesystem::create_directories(scriptDir());
    // chmod sets the mode explicitly because the umask could have removed the group write bit on
    // creation. The message is compared up to the owner's uid, which depends on who runs the
    // tests.
    ASSERT_EQ(::chmod(scriptDir().c_str(), 0775), 0);
    auto st = run({{ID("p"), "#!/bin/sh\necho ran\n"}}, PostScriptMode::Always);
    ASSERT_FALSE(st);
    EXPECT_TRUE(
        st.error().Message().starts_with("refusing to save post-enable script: bad ownership or modes for "
                                         "directory " +
                                         scriptDir() + " (mode 0775, owner uid "))
        << st.error().Message();
    // The directory is checked before saving, so nothing is written there and nothing runs.
    EXPECT_EQ(out, "");
    EXPECT_TRUE(savedFiles().empty());
}

// Requests follow the given list, b before a, and not the order of the map. The empty ID causes no
// request; "a" is fetched, but its empty script gets no entry.
TEST(GetPostEnableScripts, FetchesInOrderSkippingEmptyIDs) {
    enabletest::FakeAPI api;
    api.json["/api/v1/products/b"] = {{"name", "B"}, {"postEnableScript", "#!/bin/sh\n"}};
    api.json["/api/v1/products/a"] = {{"name", "A"}, {"postEnableScript", ""}};
    auto got = enable::getPostEnableScripts(api, enabletest::IDs({"b", "", "a"}));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, (enable::ScriptMap{{ID("b"), "#!/bin/sh\n"}}));
    EXPECT_EQ(api.requests, (std::vector<std::string>{"/api/v1/products/b", "/api/v1/products/a"}));

    // "x" fails first, so "b" is not requested again.
    auto missing = enable::getPostEnableScripts(api, enabletest::IDs({"x", "b"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "failed to get product information: 404 Not Found: no product");
    EXPECT_EQ(api.requests.back(), "/api/v1/products/x");
}

}  // namespace

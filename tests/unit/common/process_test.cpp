/*
 * Runs real programs through RunCapture and checks what comes back: the output on success, or an
 * error that tells an exit status, a signal and a failed start apart. Each test has its own
 * scratch directory for scripts and marker files.
 */
#include "common/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace {

using common::ChildStderr;
using common::RunCapture;

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-process-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so afterwards the string holds the real
        // name.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string script(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        // The temporary stream closes at the end of this statement; running a file still open for
        // writing would fail.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string dir;
};

TEST_F(ProcessTest, ArgumentsReachTheProgramWithoutAShell) {
    // printf repeats its format for each argument, so the bars show where one ends.
    auto out = RunCapture({"printf", "%s|", "a b", "$HOME", "*"});
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(*out, "a b|$HOME|*|");
}

TEST_F(ProcessTest, StandardInputIsEmpty) {
    auto out = RunCapture({"cat"});  // would hang on an inherited terminal or pipe
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(*out, "");
}

TEST_F(ProcessTest, StandardErrorDiscardedOrMergedInOrder) {
    const std::string cmd = "echo a; echo b >&2; echo c; echo d >&2";
    auto discarded = RunCapture({"bash", "-c", cmd});
    ASSERT_TRUE(discarded);
    EXPECT_EQ(*discarded, "a\nc\n");
    auto merged = RunCapture({"bash", "-c", cmd}, {.stderrMode = ChildStderr::Merge});
    ASSERT_TRUE(merged);
    // This order needs both streams to share one pipe.
    EXPECT_EQ(*merged, "a\nb\nc\nd\n");
}

TEST_F(ProcessTest, LargeOutputIsReadWhileTheChildRuns) {
    // More than a pipe holds by default, so waiting for the exit before reading would deadlock.
    auto out = RunCapture({"bash", "-c", "head -c 1000000 /dev/zero"});
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(out->size(), 1000000u);
}

TEST_F(ProcessTest, FailuresAreReported) {
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    };
    const Case cases[] = {
        {{"bash", "-c", "echo partial; exit 3"}, "exit status 3"},
        {{"bash", "-c", "kill -TERM $$"}, "signal: terminated"},
        {{"quarn-no-such-program"}, "exec: \"quarn-no-such-program\": executable file not found in $PATH"},
        {{dir + "/missing"}, "fork/exec " + dir + "/missing: no such file or directory"},
        {{}, "exec: no command"},
    };
    for (const auto& c : cases) {
        // Output printed before a failure is not returned as a success.
        auto out = RunCapture(c.argv);
        ASSERT_FALSE(out) << c.message;
        EXPECT_EQ(out.error().Message(), c.message);
    }
}

TEST_F(ProcessTest, FileWithoutInterpreterLineIsNotHandedToAShell) {
    std::string marker = dir + "/ran";
    std::string path = script("plain.sh", "touch " + marker + "\n");
    // execvp would fall back to a shell here and create the marker.
    auto out = RunCapture({path});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), "fork/exec " + path + ": exec format error");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessTest, ChildIsReapedOnEveryPath) {
    for (int i = 0; i < 3; ++i) {
        (void)RunCapture({"true"});
        (void)RunCapture({"false"});
        (void)RunCapture({dir + "/missing"});
    }
    errno = 0;
    // Only ECHILD proves that no child is left; 0 would mean one still runs, and a process ID that
    // one was never reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace

// The real root command: its help text, version, bare invocation and the
// older repository file warning of the pre-run step.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/root.hpp"
#include "cli/cli_testing.hpp"
#include "flags/version.hpp"
#include "testutil/host.hpp"

namespace {

namespace fs = std::filesystem;

// Neither noauth-login nor dnf is listed, although both can be run below. The part from "Usage:"
// on is also what a bare invocation must print to stderr, so a change here affects both tests.
const std::string kRootHelp =
    "ULVAR Quarn Client\n"
    "\n"
    "The quarn client manages access to ULVAR Quarn repositories and products.\n"
    "\n"
    "AUTOMATIC REFRESH:\n"
    "The quarn client includes a systemd timer that automatically refreshes enabled\n"
    "products every 7 days to keep repository configurations up-to-date. See:\n"
    "'quarn help refresh' for details.\n"
    "\n"
    "Usage:\n"
    "  quarn\n"
    "  quarn [command]\n"
    "\n"
    "Available Commands:\n"
    "  disable      Disable products\n"
    "  download     Download file\n"
    "  enable       Enable products\n"
    "  help         Help about any command\n"
    "  list         List products or repositories\n"
    "  login        Log in to Quarn\n"
    "  refresh      Refresh all configured products\n"
    "  upload       Upload file\n"
    "\n"
    "Flags:\n"
    "  -d, --debug     Run in debug mode\n"
    "  -h, --help      help for quarn\n"
    "  -j, --json      Output in json\n"
    "  -v, --version   version for quarn\n"
    "\n"
    "Use \"quarn [command] --help\" for more information about a command.\n";

// Warning() puts the path in place of %s. The empty line at the end belongs to the warning and
// separates it from the output that follows.
const std::string kWarning =
    "WARN: Found quarn repo config file from older versions: %s\nWARN: This may result in duplicate repositories.\n\n";

// The root over a scratch host whose older repository file is `oldRepo_`.
class RootTest : public ::testing::Test {
protected:
    // Only the parent directory is created. The older repository file itself is missing until a
    // test writes it, so by default no warning is due.
    void SetUp() override {
        dir_ = host_.tmp.path();
        oldRepo_ = host_.host.paths.oldRepoFile;
        fs::create_directories(fs::path(oldRepo_).parent_path());
    }

    // Each call starts with empty captured streams and a newly built command tree, so flags parsed
    // in one call cannot reach the next. The path is copied into the host again because a test may
    // have changed oldRepo_ since SetUp.
    common::Status Run(const cli::Args& argv) {
        host_.out.clear();
        host_.err.clear();
        host_.host.paths.oldRepoFile = oldRepo_;
        auto root = app::NewRootCommand(host_.host);
        return root->Execute(argv, host_.host.io);
    }
    std::string Warning() const {
        std::string w = kWarning;
        return w.replace(w.find("%s"), 2, oldRepo_);
    }

    // Declared first so that the QUARN_* variables are gone before the host is constructed and
    // come back only after it is destroyed.
    clitest::ScopedEnv env_;
    testutil::TestHost host_;
    fs::path dir_;
    std::string oldRepo_;
};

TEST_F(RootTest, HelpFlagAndHelpCommandShowTheRootHelp) {
    ASSERT_TRUE(Run({"--help"}));
    EXPECT_EQ(host_.out, kRootHelp);
    ASSERT_TRUE(Run({"help"}));
    EXPECT_EQ(host_.out, kRootHelp);
    EXPECT_EQ(host_.err, "");
}

// The root's debug and json flags show up as global flags of a subcommand, but its version flag
// does not.
TEST_F(RootTest, HelpOfHelp) {
    ASSERT_TRUE(Run({"help", "help"}));
    EXPECT_EQ(host_.out,
              "Help provides help for any command in the application.\n"
              "Simply type quarn help [path to command] for full details.\n\n"
              "Usage:\n  quarn help [command] [flags]\n\n"
              "Flags:\n  -h, --help   help for help\n\n"
              "Global Flags:\n  -d, --debug   Run in debug mode\n  -j, --json    Output in json\n");
}

// The older file exists in this test, so the exact comparison proves that asking for the version
// prints no warning.
TEST_F(RootTest, VersionWithoutWarning) {
    std::ofstream(oldRepo_) << "[old]\n";
    for (const char* flag : {"--version", "-v"}) {
        ASSERT_TRUE(Run({flag}));
        EXPECT_EQ(host_.out, std::string("quarn version ") + flags::Version + "\n");
    }
}

// The call fails with a silent error, the warning goes to stdout and the usage to stderr.
TEST_F(RootTest, BareInvocationWarnsThenShowsUsageOnStderr) {
    std::ofstream(oldRepo_) << "[old]\n";
    auto st = Run({});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().IsSilent());
    EXPECT_EQ(host_.out, Warning());
    ASSERT_TRUE(host_.err.starts_with("Usage:\n  quarn\n  quarn [command]\n\nAvailable Commands:\n"));
    // Cutting the root help at its first "Usage:" drops the introduction, which a bare invocation
    // does not print.
    EXPECT_EQ(host_.err, kRootHelp.substr(kRootHelp.find("Usage:")));
}

TEST_F(RootTest, WarningOnlyWhenTheOldFileMayExist) {
    ASSERT_TRUE(Run({"help", "login"}));
    EXPECT_EQ(host_.out.find("WARN:"), std::string::npos);

    // A path whose status cannot be read for another reason still warns.
    oldRepo_ = (dir_ / "file" / "quarn.repo").string();
    // With a regular file where a directory is needed, a stat of file/quarn.repo fails with
    // ENOTDIR instead of ENOENT, so the path is not simply reported as missing.
    std::ofstream((dir_ / "file").string()) << "";
    ASSERT_TRUE(Run({"help", "login"}));
    EXPECT_TRUE(host_.out.starts_with(Warning())) << host_.out;
    EXPECT_NE(host_.out.find("Usage:\n  quarn login"), std::string::npos) << host_.out;
}

// A command left out of the root help still has help of its own. For dnf, stderr must hold the
// deprecation notice and nothing else, even though the call fails.
TEST_F(RootTest, HiddenAndDeprecatedCommands) {
    ASSERT_TRUE(Run({"help", "noauth-login"}));
    EXPECT_NE(host_.out.find("Usage:\n  quarn noauth-login"), std::string::npos) << host_.out;
    auto st = Run({"dnf", "--bogus"});
    ASSERT_FALSE(st);
    EXPECT_EQ(host_.err, "Command \"dnf\" is deprecated, Use the enable command instead\n");
}

// "lis" is one letter short of "list" and gets a suggestion, "completion" resembles no command and
// gets none. The last case shows that -v belongs to the root alone, so list rejects it.
TEST_F(RootTest, UnknownCommands) {
    auto st = Run({"lis"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "unknown command \"lis\" for \"quarn\"\n\nDid you mean this?\n\tlist\n");
    st = Run({"completion"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "unknown command \"completion\" for \"quarn\"");
    st = Run({"list", "-v"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "unknown shorthand flag: 'v' in -v");
}

}  // namespace

// The real root command: its help text, version, bare invocation and the
// older repository file warning of the pre-run step.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/cli_testing.hpp"
#include "app/root.hpp"
#include "flags/flags.hpp"
#include "flags/version.hpp"

namespace {

namespace fs = std::filesystem;

// The bare invocation test cuts this text at its first "Usage:" to get the expected usage, so the
// description above must not contain that word with its colon. The command column is set by the
// hidden noauth-login here too.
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

// Warning() puts the path in place of %s. The blank line at the end separates the warning from the
// output that follows it.
const std::string kWarning =
    "WARN: Found quarn repo config file from older versions: %s\nWARN: This may result in duplicate repositories.\n\n";

// Points the root command at a repository path in a private temporary directory. The file is
// absent until a test writes it, so files installed on the machine cannot affect the result.
class RootTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/quarn-root-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        oldRepo_ = (dir_ / "quarn.repo").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds a new root for each call, so no flag values carry over, and reads oldRepo_ at that
    // moment, so a test may change the path between runs. The captured streams do persist; tests
    // reset them with io_ = {} where it matters.
    common::Status Run(const cli::Args& argv) {
        auto root = cli::detail::NewRootCommand(oldRepo_);
        return root->Execute(argv, io_.Streams());
    }
    std::string Warning() const {
        std::string w = kWarning;
        return w.replace(w.find("%s"), 2, oldRepo_);
    }

    clitest::ScopedEnv env_;
    clitest::Captured io_;
    fs::path dir_;
    std::string oldRepo_;
};

TEST_F(RootTest, HelpFlagAndHelpCommandShowTheRootHelp) {
    ASSERT_TRUE(Run({"--help"}));
    EXPECT_EQ(io_.out, kRootHelp);
    io_ = {};
    ASSERT_TRUE(Run({"help"}));
    EXPECT_EQ(io_.out, kRootHelp);
    EXPECT_EQ(io_.err, "");
}

TEST_F(RootTest, HelpOfHelp) {
    ASSERT_TRUE(Run({"help", "help"}));
    EXPECT_EQ(io_.out,
              "Help provides help for any command in the application.\n"
              "Simply type quarn help [path to command] for full details.\n\n"
              "Usage:\n  quarn help [command] [flags]\n\n"
              "Flags:\n  -h, --help   help for help\n\n"
              "Global Flags:\n  -d, --debug   Run in debug mode\n  -j, --json    Output in json\n");
}

// The old file exists here, yet the output must be the version line alone: the flag is answered
// before the pre-run step that would warn.
TEST_F(RootTest, VersionWithoutWarning) {
    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // Run looks for it.
    std::ofstream(oldRepo_) << "[old]\n";
    for (const char* flag : {"--version", "-v"}) {
        io_ = {};
        ASSERT_TRUE(Run({flag}));
        EXPECT_EQ(io_.out, std::string("quarn version ") + flags::Version + "\n");
    }
}

// The two streams are kept apart: the warning goes to stdout, the usage to stderr.
TEST_F(RootTest, BareInvocationWarnsThenShowsUsageOnStderr) {
    std::ofstream(oldRepo_) << "[old]\n";
    auto st = Run({});
    ASSERT_FALSE(st);
    EXPECT_TRUE(cli::IsSilent(st.error()));
    EXPECT_EQ(io_.out, Warning());
    ASSERT_TRUE(io_.err.starts_with("Usage:\n  quarn\n  quarn [command]\n\nAvailable Commands:\n"));
    EXPECT_EQ(io_.err, kRootHelp.substr(kRootHelp.find("Usage:")));
}

// In the second half the parent "file" is a regular file, so reading the path's status fails with
// ENOTDIR instead of ENOENT. Only a plain "no such file" silences the warning.
// std::filesystem::exists would report both as absent and could not tell them apart.
TEST_F(RootTest, WarningOnlyWhenTheOldFileMayExist) {
    ASSERT_TRUE(Run({"help", "login"}));
    EXPECT_EQ(io_.out.find("WARN:"), std::string::npos);

    // A path whose status cannot be read for another reason still warns.
    oldRepo_ = (dir_ / "file" / "quarn.repo").string();
    std::ofstream((dir_ / "file").string()) << "";
    io_ = {};
    ASSERT_TRUE(Run({"help", "login"}));
    EXPECT_TRUE(io_.out.starts_with(Warning())) << io_.out;
    EXPECT_NE(io_.out.find("Usage:\n  quarn login"), std::string::npos) << io_.out;
}

// The deprecation notice is written as soon as the command is found, so it appears even though
// --bogus then fails. The flag error is only returned, not printed by Execute.
TEST_F(RootTest, HiddenAndDeprecatedCommands) {
    ASSERT_TRUE(Run({"help", "noauth-login"}));
    EXPECT_NE(io_.out.find("Usage:\n  quarn noauth-login"), std::string::npos) << io_.out;
    auto st = Run({"dnf", "--bogus"});
    ASSERT_FALSE(st);
    EXPECT_EQ(io_.err, "Command \"dnf\" is deprecated, Use the enable command instead\n");
}

// "lis" is close enough to list for a suggestion, while "completion" resembles no command and gets
// the bare message.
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

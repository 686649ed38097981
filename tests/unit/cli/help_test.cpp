// The help and usage layout, to the space.

#include <gtest/gtest.h>

#include "cli/test_app.hpp"

namespace {

// Closes the help of every subcommand in the table below. Each flag block sets its own column:
// here "-d, --debug" is the longest entry, so descriptions start three spaces after it, however
// wide the Flags block above is.
const std::string kGlobal = "Global Flags:\n  -d, --debug   Run in debug mode\n  -j, --json    Output in json\n";

// No listed name is longer than "download" (8 letters), yet descriptions start 13 columns after
// the name begins. The hidden noauth-login, 12 letters long, still counts towards the width, plus
// one space. The deprecated dnf is left out of the list as well. The two blank lines that end the
// tree's longHelp shrink to one before "Usage:".
TEST(CliHelp, RootListsCommandsPaddedToLongestIncludingHidden) {
    clitest::TestApp app;
    ASSERT_TRUE(app.Run({"--help"}));
    EXPECT_EQ(app.io.out,
              "Test application\n"
              "\n"
              "It exercises the command framework.\n"
              "\n"
              "Usage:\n"
              "  app\n"
              "  app [command]\n"
              "\n"
              "Available Commands:\n"
              "  disable      Disable products\n"
              "  download     Download file\n"
              "  enable       Enable products\n"
              "  help         Help about any command\n"
              "  list         List products\n"
              "  login        Log in\n"
              "  upload       Upload file\n"
              "\n"
              "Flags:\n"
              "  -d, --debug     Run in debug mode\n"
              "  -h, --help      help for app\n"
              "  -j, --json      Output in json\n"
              "  -v, --version   version for app\n"
              "\n"
              "Use \"app [command] --help\" for more information about a command.\n");
}

// Flags are sorted by long name, and one without a short letter is indented so that the long names
// line up. Booleans show no type word. A default is printed only when it is not the zero value: 5
// for concurrency, and a quoted "default" for the string flag provider.
TEST(CliHelp, FlagColumnsTypesAndDefaults) {
    struct Case {
        const char* command;
        std::string help;
    };
    const Case cases[] = {
        {"download",
         "Download file\n\nUsage:\n  app download [flags]\n\nExamples:\n  app download -u https://host/file\n\n"
         "Flags:\n"
         "  -c, --concurrency int16   Number of concurrent downloads (default 5)\n"
         "  -f, --file string         File to download\n"
         "  -h, --help                help for download\n"
         "  -p, --product string      Product to download file from\n"
         "  -r, --repo string         Repo to download file from\n"
         "  -u, --url string          URL to download file from\n\n" +
             kGlobal},
        {"enable",
         "Enable products\n\nUsage:\n  app enable PRODUCT_ID... [flags]\n\n"
         "Flags:\n"
         "  -h, --help               help for enable\n"
         "      --no-post-scripts    Don't run post-enable scripts\n"
         "  -p, --print              Print only\n"
         "  -P, --provider string    Set the provider (default \"default\")\n"
         "  -r, --repo stringArray   Enable specific repositories by ID\n"
         "  -y, --yes                Always run post-enable scripts\n\n" +
             kGlobal},
        {"list",
         "List products\n\nUsage:\n  app list [PRODUCT_ID] [flags]\n\nAliases:\n  list, ls\n\n"
         "Flags:\n"
         "  -e, --enabled   Only enabled products\n"
         "  -h, --help      help for list\n\n" +
             kGlobal},
        // Hidden and deprecated flags are not listed.
        {"upload",
         "Upload file\n\nUsage:\n  app upload <A> <B> [flags]\n\n"
         "Flags:\n"
         "  -h, --help         help for upload\n"
         "      --new string   New way\n\n" +
             kGlobal},
    };
    for (const auto& c : cases) {
        // A new tree for each command keeps output captured for the previous one out of the
        // comparison.
        clitest::TestApp app;
        ASSERT_TRUE(app.Run({c.command, "--help"}));
        EXPECT_EQ(app.io.out, c.help) << c.command;
    }
}

// A tree of its own for the padding floor, a shadowed global flag and
// defaults of every kind.
TEST(CliHelp, PaddingFloorShadowingAndDefaults) {
    // The flags keep pointers to these variables, so they are declared before the commands and
    // outlive them.
    bool b = false, g = false, t = false;
    std::string s;
    int16_t n = 0;
    auto ok = [](cli::Command&, const cli::Args&) { return common::Ok(); };
    clitest::FuncCommand root("t", "", ok);
    root.PersistentFlags().Bool(&g, "global", 'g', false, "A global flag");
    root.PersistentFlags().Bool(&t, "top", 0, false, "Another global flag");
    auto child = clitest::FuncCommand::New("ab", "Child", ok);
    // The long text replaces "Child" in the command's own help, and its trailing whitespace-only
    // line is dropped. The root's command list still uses the short text.
    child->longHelp = "Child command.\n  \n";
    // This takes the long name of the root's flag, so the child's "Global Flags" lists only --top,
    // in a column sized for that entry alone.
    child->Flags().Bool(&b, "global", 0, true, "Shadows the global flag");
    // The default is printed quoted and escaped, after the last line of the description. The
    // second line is indented to the description column.
    child->Flags().String(&s, "name", 'n', "x\"y", "A name\nover two lines");
    child->Flags().Int16(&n, "zero", 0, 0, "Zero default not shown");
    root.AddCommand(std::move(child));

    clitest::Captured io;
    ASSERT_TRUE(root.Execute({"help", "ab"}, io.Streams()));
    EXPECT_EQ(io.out,
              "Child command.\n\nUsage:\n  t ab [flags]\n\n"
              "Flags:\n"
              "      --global        Shadows the global flag (default true)\n"
              "  -h, --help          help for ab\n"
              "  -n, --name string   A name\n"
              "                      over two lines (default \"x\\\"y\")\n"
              "      --zero int16    Zero default not shown\n\n"
              "Global Flags:\n"
              "      --top   Another global flag\n");
    // With names this short the width has a floor of 11: "ab" is followed by 10 spaces and "help"
    // by 8, so both descriptions start at the same column. The root's own persistent flags appear
    // under "Flags" here, not under "Global Flags".
    EXPECT_EQ(root.UsageText(),
              "Usage:\n  t\n  t [command]\n\n"
              "Available Commands:\n"
              "  ab          Child\n"
              "  help        Help about any command\n\n"
              "Flags:\n"
              "  -g, --global   A global flag\n"
              "  -h, --help     help for t\n"
              "      --top      Another global flag\n\n"
              "Use \"t [command] --help\" for more information about a command.\n");
}

}  // namespace

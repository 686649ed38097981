/*
 * Lets tests run whole command lines in memory and read the outcome as text. TestApp builds a root
 * command whose flags write into the object's public fields; the pre-run step fills flags from the
 * environment, and the chosen run step then appends the fields it cares about to the trace. Output
 * goes to captured streams instead of the terminal. ExpectRun wraps one such run and compares
 * error, trace and both streams. The trace is only ever appended to, so use a new TestApp for each
 * command line.
 */
#pragma once
// A small command tree shaped like the program's (login-style required flags,
// a hidden and a deprecated command, enable-style and download-style flag
// groups) whose run steps record what they saw in `trace`.

#include <memory>
#include <string>
#include <vector>

#include "cli/cli_testing.hpp"
#include "cli/command.hpp"
#include "common/strings.hpp"
#include "flags/flags.hpp"
#include "flags/version.hpp"

namespace clitest {

// No arguments give "[]". Words are joined by a space, so one argument containing a space looks
// the same as two.
inline std::string Bracket(const cli::Args& a) { return "[" + common::Join(a, " ") + "]"; }

class TestApp {
public:
    bool debug = false, json = false;
    std::string user, token, server, hostid;
    // force is the target of two flags, login's --force and upload's hidden --secret.
    bool force = false, enabled = false;
    bool print = false, yes = false, noPostScripts = false;
    std::string provider;
    std::vector<std::string> repos;
    std::string url, product, repo, file;
    // Registering the flag replaces this 0 with its default, which is why runs without -c record
    // c=5.
    int16_t concurrency = 0;
    std::string newer, older;

    std::string trace;  // "prerun;" when the pre-run step ran, then what the run step saw
    Captured io;
    // Must stay the last member: Build() binds flags to the fields above, which have to be
    // constructed before it runs and destroyed after the tree.
    std::unique_ptr<cli::Command> root;

    TestApp() : root(Build()) {}
    // The flags and lambdas hold pointers into this object, so a copy's tree would write to the
    // original. Deleting the copy also rules out moving.
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    common::Status Run(const cli::Args& argv) { return root->Execute(argv, io.Streams()); }
    // Looks only at the root's direct children and at names, not aliases. An unknown name, or
    // "register", returns the root instead of failing, so check the spelling when a test behaves
    // oddly.
    cli::Command& Sub(const std::string& name) {
        for (const auto& c : root->Commands())
            if (c->Name() == name) return *c;
        return *root;
    }

private:
    // A function pointer carries no default arguments, so every call in Build() has to pass a run
    // step.
    static constexpr auto New = FuncCommand::New;

    // Children are configured first and then moved into the root, so their local pointers must not
    // be used after AddCommand. Help sorts the commands by name, but suggestions follow the order
    // of registration here.
    std::unique_ptr<FuncCommand> Build() {
        auto r = New("app", "Test application", [](cli::Command& cmd, const cli::Args&) -> common::Status {
            cmd.IO().err(cmd.UsageText());
            return common::Fail(cli::SilentError());
        });
        r->longHelp = "Test application\n\nIt exercises the command framework.\n\n";
        r->version = "v9.9";
        r->PersistentFlags().Bool(&debug, "debug", 'd', false, "Run in debug mode");
        r->PersistentFlags().Bool(&json, "json", 'j', false, "Output in json");
        // Records before reading the environment, so the trace shows the step even if SetFlagEnv
        // fails. As it runs ahead of the flag checks, QUARN_USER can satisfy a required flag and
        // QUARN_URL can break an exclusive group.
        r->preRun = [this](cli::Command& cmd, const cli::Args&) {
            trace += "prerun;";
            return flags::SetFlagEnv(cmd);
        };

        auto login = New("login", "Log in", [this](cli::Command&, const cli::Args&) {
            trace += "login user=" + user + " token=" + token + " hostid=" + hostid;
            return common::Ok();
        });
        login->aliases = {"register"};
        login->Flags().String(&user, "user", 'u', "", "User name");
        login->Flags().String(&token, "token", 't', "", "User token");
        login->Flags().String(&server, "server", 's', "https://quarn.example.test", "Server URL");
        login->Flags().String(&hostid, "hostid", 0, "", "Host ID");
        login->Flags().Bool(&force, "force", 'f', false, "Log in again");
        // The error message sorts the names, so it says "token", "user" despite this order.
        login->MarkFlagRequired("user");
        login->MarkFlagRequired("token");
        // Checked only after the required flags: "-t a --hostid h" breaks this rule too, but is
        // reported as a missing user.
        login->MarkFlagsMutuallyExclusive({"token", "hostid"});
        r->AddCommand(std::move(login));

        auto noauth = New("noauth-login", "Connect without authentication", [this](cli::Command&, const cli::Args&) {
            trace += "noauth-login";
            return common::Ok();
        });
        noauth->hidden = true;
        r->AddCommand(std::move(noauth));

        auto list = New("list [PRODUCT_ID]", "List products", [this](cli::Command&, const cli::Args& args) {
            // std::to_string turns a bool into 1 or 0.
            trace += "list " + Bracket(args) + " json=" + std::to_string(json) + " debug=" + std::to_string(debug);
            return common::Ok();
        });
        list->aliases = {"ls"};
        list->args = cli::MaximumNArgs(1);
        list->Flags().Bool(&enabled, "enabled", 'e', false, "Only enabled products");
        r->AddCommand(std::move(list));

        auto enable = New("enable PRODUCT_ID...", "Enable products", [this](cli::Command&, const cli::Args& args) {
            // The list is joined with "|" so that a value with a comma is visibly one element:
            // repo=x|y,z|w has three.
            trace += "enable " + Bracket(args) + " repo=" + common::Join(repos, "|") + " provider=" + provider +
                     " yes=" + std::to_string(yes) + " nps=" + std::to_string(noPostScripts);
            return common::Ok();
        });
        enable->args = cli::MinimumNArgs(1);
        enable->Flags().Bool(&print, "print", 'p', false, "Print only");
        enable->Flags().Bool(&yes, "yes", 'y', false, "Always run post-enable scripts");
        enable->Flags().Bool(&noPostScripts, "no-post-scripts", 0, false, "Don't run post-enable scripts");
        // Letters are case-sensitive: -P takes a value, while -p above is the print switch.
        enable->Flags().String(&provider, "provider", 'P', "default", "Set the provider");
        enable->Flags().StringArray(&repos, "repo", 'r', "Enable specific repositories by ID");
        enable->MarkFlagsMutuallyExclusive({"yes", "no-post-scripts"});
        r->AddCommand(std::move(enable));

        auto dnf = New("dnf [PRODUCT_ID...]", "Enable products", [this](cli::Command&, const cli::Args& args) {
            trace += "dnf " + Bracket(args);
            return common::Ok();
        });
        dnf->deprecated = "Use the enable command instead";
        r->AddCommand(std::move(dnf));

        // Records nothing, so its trace is just "prerun;". The explicit Status makes that the
        // lambda's return type instead of whatever Fail returns.
        auto disable = New("disable", "Disable products",
                           [](cli::Command&, const cli::Args&) { return common::Status(common::Fail("boom")); });
        r->AddCommand(std::move(disable));

        auto upload = New("upload <A> <B>", "Upload file", [this](cli::Command&, const cli::Args& args) {
            trace += "upload " + Bracket(args) + " new=" + newer + " old=" + older;
            return common::Ok();
        });
        upload->args = cli::ExactArgs(2);
        upload->Flags().String(&newer, "new", 0, "", "New way");
        // String returns the new flag by reference, so the notice text can be set in place. The
        // flag still works but is not listed in help.
        upload->Flags().String(&older, "old", 'o', "", "Old way").deprecated = "use --new instead";
        upload->Flags().Bool(&force, "secret", 0, false, "Not shown").hidden = true;
        r->AddCommand(std::move(upload));

        auto download = New("download", "Download file", [this](cli::Command&, const cli::Args&) {
            trace += "download url=" + url + " product=" + product + " repo=" + repo + " file=" + file +
                     " c=" + std::to_string(concurrency);
            return common::Ok();
        });
        download->args = cli::NoArgs();
        // Help prints this as it stands, so the two-space indent belongs to the text.
        download->example = "  app download -u https://host/file";
        download->Flags().String(&url, "url", 'u', "", "URL to download file from");
        download->Flags().String(&product, "product", 'p', "", "Product to download file from");
        download->Flags().String(&repo, "repo", 'r', "", "Repo to download file from");
        download->Flags().String(&file, "file", 'f', "", "File to download");
        download->Flags().Int16(&concurrency, "concurrency", 'c', 5, "Number of concurrent downloads");
        // Three pairs rather than one group of four, which would also forbid product, repo and
        // file together, the very combination required below. Groups are checked in sorted order,
        // so with all four flags set "url file" is reported first although it is registered last.
        download->MarkFlagsMutuallyExclusive({"url", "product"});
        download->MarkFlagsMutuallyExclusive({"url", "repo"});
        download->MarkFlagsMutuallyExclusive({"url", "file"});
        download->MarkFlagsRequiredTogether({"product", "repo", "file"});
        r->AddCommand(std::move(download));
        return r;
    }
};

// Runs `argv` on a fresh test tree with exactly the QUARN_* variables of `env`
// and checks the outcome: the error text ("" for success; a parser error is
// never the silent kind), what ran (`trace`), and what the framework wrote.
inline void ExpectRun(const std::vector<std::pair<std::string, std::string>>& env, const cli::Args& argv,
                      const std::string& error, const std::string& trace, const std::string& err) {
    // A named variable, so the environment stays in place until the function returns; a temporary
    // would be gone before Run.
    ScopedEnv scoped(env);
    TestApp app;
    auto st = app.Run(argv);
    if (error.empty()) {
        EXPECT_TRUE(st) << st.error().Message();
    } else {
        // Leaves the function when the run unexpectedly succeeds, because there is then no error
        // to read below.
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), error);
        EXPECT_FALSE(st.error().IsSilent());
    }
    EXPECT_EQ(app.trace, trace);
    EXPECT_EQ(app.io.err, err);
    // Nothing may reach stdout, so command lines that print help or the version need a test of
    // their own.
    EXPECT_EQ(app.io.out, "");
}

}  // namespace clitest

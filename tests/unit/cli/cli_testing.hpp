#pragma once
// Helpers for tests that run commands: a command built from functions,
// captured streams and a scoped environment with no stray QUARN_* variables.

#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command.hpp"

extern char** environ;

namespace clitest {

// The test name of a case of a table: its name with "_" for anything but letters and digits.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n;
    for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

// A command whose run and pre-run steps are functions, for trees built in
// tests. Without a run step it only groups others (not runnable); without a
// pre-run step the nearest ancestor's runs.
class FuncCommand : public cli::Command {
public:
    using Step = std::function<common::Status(cli::Command& chosen, const cli::Args&)>;

    FuncCommand(std::string use_, std::string shortHelp_, Step run = {}) : run_(std::move(run)) {
        use = std::move(use_);
        shortHelp = std::move(shortHelp_);
    }
    static std::unique_ptr<FuncCommand> New(std::string use, std::string shortHelp, Step run = {}) {
        return std::make_unique<FuncCommand>(std::move(use), std::move(shortHelp), std::move(run));
    }

    Step preRun;
    bool Runnable() const override { return static_cast<bool>(run_); }

private:
    common::Status Run(const cli::Args& given) override { return run_(*this, given); }
    common::Status PersistentPreRun(cli::Command& chosen, const cli::Args& given) override {
        return preRun ? preRun(chosen, given) : cli::Command::PersistentPreRun(chosen, given);
    }

    Step run_;
};

struct Captured {
    std::string out, err;
    cli::Streams Streams() {
        return cli::Streams{[this](std::string_view s) {
                                out += s;
                                return common::Ok();
                            },
                            [this](std::string_view s) {
                                err += s;
                                return common::Ok();
                            }};
    }
};

// Removes every QUARN_* variable, sets the given ones, and restores the
// previous environment when it goes out of scope.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars = {}) {
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (kv.starts_with("QUARN_")) {
                auto eq = kv.find('=');
                saved_.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
            }
        }
        for (const auto& [k, v] : saved_) ::unsetenv(k.c_str());
        for (const auto& [k, v] : vars) {
            ::setenv(k.c_str(), v.c_str(), 1);
            set_.push_back(k);
        }
    }
    ~ScopedEnv() {
        for (const auto& k : set_) ::unsetenv(k.c_str());
        for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<std::string> set_;
};

}  // namespace clitest

#pragma once
// Helpers for tests that run commands: captured streams and a scoped
// environment with no stray QUARN_* variables.

#include <cctype>
#include <cstdlib>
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

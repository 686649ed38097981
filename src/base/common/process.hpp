#pragma once
// Runs one child program directly (no shell in front of it), feeds it an
// empty standard input, captures what it writes and always waits for it.

#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace common {

enum class ChildStderr {
    Discard,  // /dev/null
    Merge,    // into the captured output, in the order written (one pipe)
    Inherit,  // the caller's standard error
};

struct RunOptions {
    ChildStderr stderrMode = ChildStderr::Discard;
};

// Runs argv[0] with the arguments argv[1..] and the caller's environment and
// working directory. A name without "/" is looked up in PATH. Gives the
// captured output when the program exits with status 0; otherwise an error:
// "exit status N", "signal: NAME", or a start failure such as
// `exec: "x": executable file not found in $PATH` or
// "fork/exec PATH: exec format error". No fallback to /bin/sh is ever made.
Result<std::string> RunCapture(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Runs child programs the way RunCapture does; a host carries one so that
// tests can stand in for programs the machine lacks.
using Runner = std::function<Result<std::string>(const std::vector<std::string>& argv, const RunOptions& opts)>;

// The PATH lookup RunCapture uses: the first regular, executable file.
Result<std::string> LookPath(const std::string& name);

}  // namespace common

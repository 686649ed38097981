/*
 * Builds one trace line from a source location and a printf format. Emit takes the head from
 * Prefix, which shortens the compiler's signature with QualifiedName, and hands the finished text
 * to common::Out in a single call. The switch is one atomic that Init can only turn on. Emit does
 * not look at it, so that test belongs to its caller.
 */
#include "debug/debug.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "common/output.hpp"

namespace debug {
namespace {
std::atomic<bool> g_enabled{false};
}

void Init(bool enabled) {
    if (!enabled) return;
    g_enabled.store(true);
    common::Out("Enabling debugging\n");
}

bool Enabled() { return g_enabled.load(std::memory_order_relaxed); }

namespace detail {

std::string QualifiedName(std::string_view sig) {
    // Cut the parameter list: the first '(' outside template brackets.
    int depth = 0;
    size_t end = sig.size();
    for (size_t i = 0; i < sig.size(); ++i) {
        char c = sig[i];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == '(' && depth == 0) {
            end = i;
            break;
        }
    }
    std::string_view head = sig.substr(0, end);
    // Drop the return type: the last space outside template brackets.
    depth = 0;
    size_t start = 0;
    // Read backwards, so '>' opens a bracket and '<' closes it. For "void ns::T<int, char>::F" the
    // space after the comma is at depth 1 and is passed over; the one after "void" is taken,
    // leaving "ns::T<int, char>::F".
    for (size_t i = head.size(); i-- > 0;) {
        char c = head[i];
        if (c == '>')
            ++depth;
        else if (c == '<')
            --depth;
        else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    return std::string(head.substr(start));
}

std::string Prefix(const std::source_location& loc) {
    std::string_view file = loc.file_name();
    if (auto k = file.rfind('/'); k != std::string_view::npos) file.remove_prefix(k + 1);
    return "DEBUG [" + QualifiedName(loc.function_name()) + "()/" + std::string(file) + ":" +
           std::to_string(loc.line()) + "]: ";
}

void Emit(const std::source_location* loc, const char* fmt, ...) {
    std::string line = Prefix(*loc);
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring call uses up ap, so the writing call needs a copy taken before it.
    va_copy(ap2, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    // An empty or failed format still prints the prefix.
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        line.append(buf.data(), static_cast<size_t>(n));
    }
#pragma GCC diagnostic pop
    va_end(ap2);
    va_end(ap);
    common::Out(line);
}

}  // namespace detail
}  // namespace debug

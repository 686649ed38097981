#pragma once
// The debug trace: a process-wide switch turned on by --debug, and Printf,
// which prefixes each line with the calling function, file and line.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"

namespace debug {

// Turns the trace on (and says so) when enabled is true; never turns it off.
void Init(bool enabled);
bool Enabled();

// A format together with the place it was written at.
struct Format {
    const char* fmt;
    std::source_location loc;
    Format(const char* f, std::source_location l = std::source_location::current()) : fmt(f), loc(l) {}
};

namespace detail {
void Emit(const std::source_location* loc, const char* fmt, ...);
// "ns::Type::Function" from a compiler-provided signature.
std::string QualifiedName(std::string_view signature);
std::string Prefix(const std::source_location& loc);

inline const char* Arg(const std::string& s) { return s.c_str(); }
inline const char* Arg(std::string_view s) = delete;  // not NUL-terminated: pass a std::string
inline const char* Arg(const common::Error& e) { return e.Message().c_str(); }
inline const char* Arg(const char* s) { return s; }
template <class T>
requires std::is_arithmetic_v<T> T Arg(T v) { return v; }
}  // namespace detail

// printf-style; texts and errors may be passed directly for "%s".
// Does nothing, and formats nothing, while the trace is off.
template <class... A>
void Printf(Format f, const A&... args) {
    if (!Enabled()) return;
    detail::Emit(&f.loc, f.fmt, detail::Arg(args)...);
}

}  // namespace debug

#pragma once
// The relay idiom: an error that is passed up unchanged is spelled with one
// of these two, so that the lines which wrap or handle an error stand out.
//
//   TRY(lock.Acquire());                  // a Status or a Result whose value is not needed
//   TRY_ASSIGN(auto cfg, store.Load());   // declares (or assigns) the value
//
// Both return the error from the enclosing function, which returns any
// common::Result or common::Status.

#include <expected>
#include <utility>

#define QUARN_TRY_CONCAT_(a, b) a##b
#define QUARN_TRY_CONCAT(a, b) QUARN_TRY_CONCAT_(a, b)
#define QUARN_TRY_TMP QUARN_TRY_CONCAT(quarn_try_, __LINE__)

#define TRY(expr)                                                                             \
    do {                                                                                      \
        auto&& quarn_try_result_ = (expr);                                                    \
        if (!quarn_try_result_) return std::unexpected(std::move(quarn_try_result_).error()); \
    } while (false)

#define TRY_ASSIGN(lhs, expr)                                                     \
    auto&& QUARN_TRY_TMP = (expr);                                                \
    if (!QUARN_TRY_TMP) return std::unexpected(std::move(QUARN_TRY_TMP).error()); \
    lhs = std::move(*QUARN_TRY_TMP)  // NOLINT(bugprone-macro-parentheses): lhs may be a declaration

#pragma once
// The one error type of the program: a message, an optional wrapped cause, the
// mark that tells the retry loop not to try again, the mark of an error
// whose message the entry point does not print and the kind of fault it is.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace common {

// Where a failure lies, as the host's status record reports it. An error is
// marked where this is known (the service client knows statuses and
// transport failures); an unmarked one is the host's own (files, disk, lock).
enum class Fault : unsigned char {
    Local,
    NotFound,  // the service says the thing does not exist (404)
    Auth,      // 401, 403
    Proxy,     // proxy unreachable or refusing
    TLS,
    Network,  // connect, DNS, timeouts
    Server,   // 5xx, bad answers
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // New error whose message is `prefix` followed by the cause's message
    // (the "context: %w" convention). The cause stays reachable.
    static Error Wrap(std::string_view prefix, const Error& cause);

    // A plain error that remembers the errno it came from.
    static Error FromErrno(std::string message, int err);

    const std::string& Message() const { return message_; }
    const Error* Cause() const { return cause_.get(); }

    // Marks the error as one that must not be retried; the message is unchanged.
    Error& MarkPermanent() {
        permanent_ = true;
        return *this;
    }
    Error Permanent() const {
        Error e = *this;
        e.permanent_ = true;
        return e;
    }
    // True when this error or any error it wraps carries the mark.
    bool IsPermanent() const;

    // Marks an error whose cause the user has already been shown (the usage
    // after a bare invocation): the entry point exits non-zero and prints
    // nothing. True when this error or any error it wraps carries the mark.
    Error& MarkSilent() {
        silent_ = true;
        return *this;
    }
    bool IsSilent() const;

    // The errno of this error or the nearest wrapped one, 0 when none.
    int Errno() const;

    // Marks the kind of fault; the message is unchanged. FaultKind() is the mark
    // nearest to the outside (a wrapper knows best), Local when none.
    Error& MarkFault(Fault f) {
        fault_ = f;
        hasFault_ = true;
        return *this;
    }
    Fault FaultKind() const;

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    bool permanent_ = false;
    bool silent_ = false;
    bool hasFault_ = false;
    Fault fault_ = Fault::Local;
    int errno_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Wrapf(std::string_view prefix, const Error& cause) {
    return std::unexpected<Error>(Error::Wrap(prefix, cause));
}
// The system's text for an errno in lower case ("permission denied").
std::string ErrnoText(int err);
// prefix + ErrnoText(err), carrying the errno.
std::unexpected<Error> FailErrno(std::string_view prefix, int err);

inline Status Ok() { return {}; }

}  // namespace common

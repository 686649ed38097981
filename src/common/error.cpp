/*
 * Errors form a chain: Wrap prefixes the message and keeps a copy of the cause, and IsPermanent
 * and Errno search from the outermost error inwards.
 */
#include "common/error.hpp"

#include <cstring>

namespace common {

Error Error::Wrap(std::string_view prefix, const Error& cause) {
    Error e(std::string(prefix) + cause.message_);
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
}

Error Error::FromErrno(std::string message, int err) {
    Error e(std::move(message));
    e.errno_ = err;
    return e;
}

bool Error::IsPermanent() const {
    // One permanent error anywhere in the chain is enough.
    for (const Error* e = this; e != nullptr; e = e->cause_.get())
        if (e->permanent_) return true;
    return false;
}

int Error::Errno() const {
    // The outermost non-zero value wins; 0 means the chain has none.
    for (const Error* e = this; e != nullptr; e = e->cause_.get())
        if (e->errno_ != 0) return e->errno_;
    return 0;
}

std::unexpected<Error> FailErrno(std::string_view prefix, int err) {
    std::string msg(prefix);
    msg += std::strerror(err);
    return std::unexpected<Error>(Error::FromErrno(std::move(msg), err));
}

}  // namespace common

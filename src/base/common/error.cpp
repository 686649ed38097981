/*
 * Builds errors and answers questions about a chain of them. Wrapping keeps a copy of the cause
 * behind a shared pointer and sets no mark on the new outer error. The queries therefore walk from
 * the outside inwards until an error carries what they look for.
 */
#include "common/error.hpp"

#include <cctype>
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
    for (const Error* e = this; e != nullptr; e = e->cause_.get())
        if (e->permanent_) return true;
    return false;
}

bool Error::IsSilent() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get())
        if (e->silent_) return true;
    return false;
}

Fault Error::FaultKind() const {
    // The outermost mark wins: a Network error wrapped in one marked Auth reports Auth. Testing
    // hasFault_ instead of the value lets an explicit Local mark hide a deeper one.
    for (const Error* e = this; e != nullptr; e = e->cause_.get())
        if (e->hasFault_) return e->fault_;
    return Fault::Local;
}

int Error::Errno() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get())
        if (e->errno_ != 0) return e->errno_;
    return 0;
}

std::string ErrnoText(int err) {
    std::string text = std::strerror(err);
    // Error texts are lower case ("permission denied"), like every other
    // message of the program; keep a leading acronym ("RFS specific error") as it is.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        !std::isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::unexpected<Error> FailErrno(std::string_view prefix, int err) {
    return std::unexpected<Error>(Error::FromErrno(std::string(prefix) + ErrnoText(err), err));
}

}  // namespace common

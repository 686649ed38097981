#include "common/account.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace common {

Result<std::string> AccountName(uid_t uid) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
    // Large entries (many groups in NSS back ends) need a bigger buffer; grow
    // it on ERANGE up to a sane limit.
    constexpr size_t kMaxBuf = size_t{1} << 20;
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < kMaxBuf) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0) return FailErrno("lookup of user id " + std::to_string(uid) + ": ", rc);
        if (found == nullptr) return Fail("unknown user id " + std::to_string(uid));
        return std::string(found->pw_name);
    }
}

Status RequireRootFor(uid_t uid) {
    auto name = AccountName(uid);
    if (!name) return Wrapf("could not obtain uid: ", name.error());
    if (*name != "root") return Fail("must be run as root");
    return Ok();
}

Status RequireRoot() { return RequireRootFor(getuid()); }

}  // namespace common

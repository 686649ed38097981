#include "common/stdfds.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace common {

Status EnsureStdFds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is `fd` itself: the ones below are open by now.
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return FailErrno("open /dev/null: ", errno);
        if (null != fd) {
            int dup = ::dup2(null, fd);
            int err = errno;
            ::close(null);
            if (dup < 0) return FailErrno("open /dev/null: ", err);
        }
    }
    return Ok();
}

}  // namespace common

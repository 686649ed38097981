#include "common/output.hpp"

#include "common/fs.hpp"

namespace common {

void WriteFd(int fd, std::string_view text) { (void)WriteAll(fd, text); }

}  // namespace common

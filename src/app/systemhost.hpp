#pragma once
// The host the program runs on.

#include "host/host.hpp"

namespace app {

// The fixed system paths (/root/.quarn/client.yaml, /etc/yum.repos.d,
// /opt/quarn/tmp, /etc/os-release), the process's standard streams, real
// child processes and the service client over that configuration file.
host::Host SystemHost();

}  // namespace app

#pragma once
// `download`: one file from the service into the working directory, fetched
// in concurrent ranged chunks that are written straight to their offsets.

#include <cstdint>
#include <memory>
#include <string>

#include "cli/command.hpp"
#include "client/client.hpp"
#include "common/error.hpp"
#include "host/host.hpp"
#include "url/url.hpp"

namespace download {

std::unique_ptr<cli::Command> GetCommand(const host::Host& h);

// The size the server reports for `target` on a HEAD request (-1 when it
// sends no Content-Length). Basic credentials go along only when both are set.
// `answer`, when given, receives the answer's head.
common::Result<int64_t> getFileSize(client::API& api, const url::URL& target, const std::string& user,
                                    const std::string& token, client::Response* answer = nullptr);

}  // namespace download

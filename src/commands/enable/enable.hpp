#pragma once
// enable and the deprecated dnf: fetch repository definitions, write the
// repository files, offer post-enable scripts, record the products. What
// other commands use of it (refresh re-runs the fetch and write) is here;
// the rest of the flow is in enable/internal.hpp.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "client/client.hpp"
#include "clientconfig/clientconfig.hpp"
#include "host/host.hpp"
#include "repofile/repofile.hpp"

namespace enable {

// enable first, then dnf.
std::vector<std::unique_ptr<cli::Command>> GetCommands(const host::Host& h);

// The checks every run makes before any request, after which `productIDs`
// become the record's products: each product ID must name a repository
// file, each repository ID one segment of a service path, and repository
// IDs need exactly one product.
common::Status SelectProducts(clientconfig::EnableOptions& opts, const std::vector<std::string>& productIDs);

using ProductMap = std::map<repofile::ProductID, std::string>;  // product -> repository text

// Child programs ("bash" for $(...) in server options, cloud-init for
// "cloud-detect") are run by `run`.
common::Result<ProductMap> getDNFProductMap(client::API& api, clientconfig::EnableOptions& opts,
                                            const common::Runner& run);

// Writes the files into the host's repository directory (a dry run shows
// them); repository files may hold passwords, so they are kept owner-only.
common::Status writeDNFRepositoryFiles(const host::Host& h, const ProductMap& products,
                                       const clientconfig::EnableOptions& opts, bool dryRun);

}  // namespace enable

#pragma once
// list: the products the service offers to this host (marked enabled when
// their repository file exists) or the repositories of one product, as a
// table or as JSON.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/productlist.hpp"
#include "cli/command.hpp"
#include "client/client.hpp"
#include "flags/global.hpp"
#include "host/host.hpp"

namespace list {

// --json is read from `globals` (the root's), which must outlive the command.
std::unique_ptr<cli::Command> GetCommand(const host::Host& h, const flags::Globals& globals);

struct Options {
    bool enabled = false;
    bool publicOnly = false;
    bool unlisted = false;
    bool json = false;
};

// Product ID -> "yes" or "no".
using EnabledMap = std::map<std::string, std::string>;

// The service path of the product list for the filter switches.
std::string ProductsPath(const Options& opts);
// The service path of one product's record.
std::string ProductPath(const std::string& productID);

// "yes" for every product whose repository file exists in `repoDir` (an ID
// that cannot name a repository file has none).
EnabledMap getSystemEnabledProductMap(const std::vector<api::V1ListProductsResponse>& products,
                                      const std::string& repoDir);
// The test that drops a product from the list: true when it is not enabled.
std::function<bool(const api::V1ListProductsResponse&)> filterEnabled(const EnabledMap& enabled);

// A list of values in one cell: "NA", the value, or first…last.
std::string Summarize(const std::optional<std::vector<std::string>>& values);

// The product list, table or JSON, written to `out` in pieces as it is made,
// once the whole answer has been read (never half a document); the list is
// held compactly (a catalogue runs to tens of megabytes). Stops at the first
// failed write and returns it.
common::Status WriteProductList(client::API& api, const Options& opts, const std::string& repoDir, bool color,
                                const common::Sink& out);

// The text each command prints (the table or the JSON document).
common::Result<std::string> ProductListText(client::API& api, const Options& opts, const std::string& repoDir,
                                            bool color);
common::Result<std::string> ProductDetailsText(client::API& api, const std::string& productID, bool json, bool color);

// The run step: the product list without an argument, else one product's details.
common::Status Run(const host::Host& h, client::API& api, const cli::Args& args, const Options& opts);

common::Status list(const host::Host& h, client::API& api, const Options& opts);
common::Status showProductDetails(const host::Host& h, client::API& api, const std::string& productID, bool json);

}  // namespace list

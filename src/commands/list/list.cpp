#include "list/list.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "common/fs.hpp"
#include "common/output.hpp"
#include "common/path.hpp"
#include "enable/enable.hpp"
#include "list/table.hpp"

namespace list {
namespace {

constexpr const char* kLongHelp =
    "List available products or repositories.\n\n"
    "If no arguments are provided, lists all available products.\n"
    "If a product ID is provided, lists repositories for that product.";

// An ID that names a single file in the repository directory; anything else
// (a slash, a NUL) cannot be a product's repository file.
bool usableAsFileName(const std::string& productID) {
    return productID.find('/') == std::string::npos && productID.find('\0') == std::string::npos;
}

// The product ID as literal path text: characters that would start a query
// or fragment, or a percent escape, are themselves escaped.
std::string escapeIDForPath(const std::string& id) {
    std::string out;
    for (char c : id) {
        switch (c) {
            case '%': out += "%25"; break;
            case '?': out += "%3F"; break;
            case '#': out += "%23"; break;
            default: out += c;
        }
    }
    return out;
}

std::string productsJSON(const std::vector<api::V1ListProductsResponse>& products) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& p : products) arr.push_back(api::ToJSON(p));
    return api::MarshalIndent(arr) + "\n";
}

std::string productsTable(const std::vector<api::V1ListProductsResponse>& products,
                          const EnabledMap& enabled, bool color) {
    std::vector<Row> rows{{"PRODUCT_ID", "PRODUCT_NAME", "ENABLED"}};
    for (const auto& p : products) {
        auto it = enabled.find(p.ID);
        rows.push_back({SafeCell(p.ID), SafeCell(p.Name), it == enabled.end() ? "no" : it->second});
    }
    return RenderTable(rows, color);
}

std::string repositoriesTable(const std::vector<api::V1Repository>& repos, bool color) {
    std::vector<Row> rows{{"REPOSITORY_ID", "TYPE", "OS", "VERSION", "ARCH"}};
    for (const auto& r : repos)
        rows.push_back({SafeCell(r.ID), SafeCell(r.Type), SafeCell(summarize(r.OSID)),
                        SafeCell(summarize(r.OSVersion)), SafeCell(summarize(r.OSArch))});
    return RenderTable(rows, color);
}

}  // namespace

std::string productsPath(const Options& opts) {
    if (opts.publicOnly) return "/api/v1/products?type=public";
    if (opts.unlisted) return "/api/v1/products?type=unlisted";
    return "/api/v1/products";
}

std::string productPath(const std::string& productID) {
    return common::JoinPath({"/api/v1/products/", escapeIDForPath(productID)});
}

EnabledMap getSystemEnabledProductMap(const std::vector<api::V1ListProductsResponse>& products,
                                      const std::string& repoDir) {
    EnabledMap enabled;
    for (const auto& p : products) {
        struct stat st {};
        bool exists = usableAsFileName(p.ID) && ::stat(enable::ProductRepoFile(repoDir, p.ID).c_str(), &st) == 0;
        enabled[p.ID] = exists ? "yes" : "no";
    }
    return enabled;
}

std::function<bool(const api::V1ListProductsResponse&)> filterEnabled(const EnabledMap& enabled) {
    return [enabled](const api::V1ListProductsResponse& p) {
        auto it = enabled.find(p.ID);
        return it == enabled.end() || it->second != "yes";
    };
}

std::string summarize(const std::optional<std::vector<std::string>>& values) {
    if (!values || values->empty()) return "NA";
    if (values->size() == 1) return values->front();
    return values->front() + "\u2026" + values->back();
}

common::Result<std::string> productListText(client::API& api, const Options& opts,
                                            const std::string& repoDir, bool color) {
    std::vector<api::V1ListProductsResponse> products;
    if (auto st = client::GetJSONObject(api, products, productsPath(opts)); !st)
        return std::unexpected(st.error());
    auto enabled = getSystemEnabledProductMap(products, repoDir);
    if (opts.enabled) std::erase_if(products, filterEnabled(enabled));
    if (opts.json) return productsJSON(products);
    return productsTable(products, enabled, color);
}

common::Result<std::string> productDetailsText(client::API& api, const std::string& productID,
                                               bool json, bool color) {
    auto body = api.GetJSONObject(productPath(productID));
    if (!body) return common::Wrapf("failed to make request: ", body.error());
    // A null body carries no record: "null" as JSON, an empty table otherwise.
    if (body->is_null()) {
        if (json) return std::string("null\n");
        return repositoriesTable({}, color);
    }
    api::V1GetProductResponse product;
    if (auto st = api::FromJSON(*body, product); !st)
        return common::Wrapf("failed to make request: ", st.error());
    if (json) return api::MarshalIndent(api::ToJSON(product)) + "\n";
    return repositoriesTable(product.Repositories.value_or(std::vector<api::V1Repository>{}), color);
}

namespace {

// JSON is for programs: a failed write (a full disk, a closed pipe) must show
// in the exit status. The table, like all other output, is best effort.
common::Status print(const std::string& text, bool json) {
    if (json) return common::WriteAll(1, text);
    common::Out(text);
    return common::Ok();
}

}  // namespace

common::Status list(client::API& api, const Options& opts) {
    auto text = productListText(api, opts, kRepoDir, ColorWanted());
    if (!text) return std::unexpected(text.error());
    return print(*text, opts.json);
}

common::Status showProductDetails(client::API& api, const std::string& productID, bool json) {
    auto text = productDetailsText(api, productID, json, ColorWanted());
    if (!text) return std::unexpected(text.error());
    return print(*text, json);
}

common::Status run(client::API& api, const cli::Args& args, const Options& opts) {
    if (args.empty()) return list(api, opts);
    if (opts.enabled || opts.publicOnly || opts.unlisted)
        return common::Fail("cannot use --enabled --public or --unlisted with a product id");
    return showProductDetails(api, args[0], opts.json);
}

std::unique_ptr<cli::Command> GetCommand() {
    auto opts = std::make_shared<Options>();
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "list [PRODUCT_ID]";
    cmd->aliases = {"ls"};
    cmd->shortHelp = "List products or repositories";
    cmd->longHelp = kLongHelp;
    cmd->args = cli::MaximumNArgs(1);
    cmd->Flags().Bool(&opts->enabled, "enabled", 'e', false, "Show only enabled products");
    cmd->Flags().Bool(&opts->publicOnly, "public", 'p', false, "Show only public products");
    cmd->Flags().Bool(&opts->unlisted, "unlisted", 'u', false, "Show only unlisted products");
    cmd->run = [opts](cli::Command& self, const cli::Args& args) -> common::Status {
        Options o = *opts;
        o.json = self.GetBool("json");
        client::Real api;
        return run(api, args, o);
    };
    return cmd;
}

}  // namespace list

#include "list/list.hpp"

#include <algorithm>

#include "common/memory.hpp"
#include "common/output.hpp"
#include "common/path.hpp"
#include "common/try.hpp"
#include "list/table.hpp"
#include "repofile/repofile.hpp"
#include "text/percent.hpp"

namespace list {
namespace {

constexpr const char* kLongHelp =
    "List available products or repositories.\n\n"
    "If no arguments are provided, lists all available products.\n"
    "If a product ID is provided, lists repositories for that product.";

// The product ID as literal path text: characters that would start a query
// or fragment, or a percent escape, are themselves escaped.
std::string EscapeIDForPath(const std::string& id) {
    // Every byte but these three passes through, so "a?b" is sent as "a%3Fb" and "50%" as "50%25".
    static constexpr text::ByteSet kKept = ~text::ByteSet("%?#");
    return text::PercentEncode(id, kKept);
}

// The ENABLED cell, of a known length (a text chosen at run time would be
// measured for every row).
std::string_view EnabledCell(bool enabled) {
    using std::string_view_literals::operator""sv;
    return enabled ? "yes"sv : "no"sv;
}

// The ID and name cells, the columns that are padded (the last never is).
constexpr size_t kPadded = 2;

// The products' ID and name cells measured: their widths when both are plain
// (see PlainCellWidth), else as Widen measures their escaped text.
struct MeasuredCells {
    // Flat: product i has its ID width at 2i and its name width at 2i + 1. A width of -1 means the
    // cell has to be measured line by line when it is written.
    common::LargeVector<int> widths;  // kPadded a product
    std::vector<bool> plain;
};

common::Status WriteProductsTable(const api::ProductList& products, const std::vector<bool>& enabled, bool color,
                                  const common::Sink& out) {
    const Row header{"PRODUCT_ID", "PRODUCT_NAME", "ENABLED"};
    Row row(3);
    auto fill = [&](const api::ProductView& p, size_t i) {
        SafeCell(row[0], p.ID());
        SafeCell(row[1], p.Name());
        row[2] = EnabledCell(enabled[i]);
    };
    // Every cell is measured once, most without being copied.
    MeasuredCells measured;
    measured.widths.resize(products.size() * kPadded);
    measured.plain.resize(products.size());
    std::vector<int> widths;
    Widen(widths, header);
    size_t i = 0;
    products.ForEach([&](const api::ProductView& p) {
        auto cells = std::span(measured.widths).subspan(i * kPadded, kPadded);
        cells[0] = PlainCellWidth(p.ID());
        cells[1] = PlainCellWidth(p.Name());
        measured.plain[i] = cells[0] >= 0 && cells[1] >= 0;
        if (measured.plain[i]) {
            widths[0] = std::max(widths[0], cells[0]);
            widths[1] = std::max(widths[1], cells[1]);
        } else {
            fill(p, i);
            Widen(widths, row, cells);
        }
        ++i;
    });
    std::string text;
    AppendRow(text, header, widths, true, color);
    common::Status st = common::Ok();
    i = 0;
    products.ForEach([&](const api::ProductView& p) {
        if (!st) return;
        auto cells = std::span<const int>(measured.widths).subspan(i * kPadded, kPadded);
        if (measured.plain[i]) {
            const std::string_view plain[] = {p.ID(), p.Name(), EnabledCell(enabled[i])};
            const int plainWidths[] = {cells[0], cells[1], 0};
            AppendPlainRow(text, plain, plainWidths, widths, color);
        } else {
            fill(p, i);
            AppendRow(text, row, widths, false, color, cells);
        }
        ++i;
        if (text.size() >= common::kLongOutputPiece) st = common::WriteWholePieces(text, common::kLongOutputPiece, out);
    });
    TRY(st);
    text += '\n';
    return out(text);
}

// Values are summarized before they are escaped, so control characters from any of the service's
// fields are escaped in the cell.
std::string RepositoriesTable(const std::vector<api::V1Repository>& repos, bool color) {
    std::vector<Row> rows{{"REPOSITORY_ID", "TYPE", "OS", "VERSION", "ARCH"}};
    for (const auto& r : repos)
        rows.push_back({SafeCell(r.ID), SafeCell(r.Type), SafeCell(Summarize(r.OSID)), SafeCell(Summarize(r.OSVersion)),
                        SafeCell(Summarize(r.OSArch))});
    return RenderTable(rows, color);
}

}  // namespace

// publicOnly wins when both switches are set.
std::string ProductsPath(const Options& opts) {
    if (opts.publicOnly) return "/api/v1/products?type=public";
    if (opts.unlisted) return "/api/v1/products?type=unlisted";
    return "/api/v1/products";
}

std::string ProductPath(const std::string& productID) {
    return common::JoinPath({"/api/v1/products/", EscapeIDForPath(productID)});
}

EnabledMap getSystemEnabledProductMap(const std::vector<api::V1ListProductsResponse>& products,
                                      const std::string& repoDir) {
    const auto recorded = repofile::RecordedProducts(repoDir);
    EnabledMap enabled;
    for (const auto& p : products) enabled[p.ID] = recorded.contains(p.ID) ? "yes" : "no";
    return enabled;
}

// The map is captured by copy, so the returned test may outlive the argument. A product missing
// from the map is dropped like one marked "no".
std::function<bool(const api::V1ListProductsResponse&)> filterEnabled(const EnabledMap& enabled) {
    return [enabled](const api::V1ListProductsResponse& p) {
        auto it = enabled.find(p.ID);
        return it == enabled.end() || it->second != "yes";
    };
}

// Takes the first and last values in the order given, without sorting: {"7", "8", "9"} becomes
// "7…9". An absent list and an empty one both give "NA".
std::string Summarize(const std::optional<std::vector<std::string>>& values) {
    if (!values || values->empty()) return "NA";
    if (values->size() == 1) return values->front();
    return values->front() + "\u2026" + values->back();
}

namespace {

// The catalogue read as it arrives, so that only a little of its text is
// ever held.
common::Status ReadProducts(client::API& api, const std::string& path, api::ProductList& products) {
    api::ProductListReader reader(products);
    client::BodySink sink{
        [&](const client::Response& r) {
            reader.Start(r.contentLength > 0 ? static_cast<size_t>(r.contentLength) : 0);
            return common::Ok();
        },
        [&](std::string_view piece) {
            reader.Feed(piece);
            return common::Ok();
        },
    };
    TRY(api.GetJSONStream(path, sink));
    return reader.Finish();
}

}  // namespace

common::Status WriteProductList(client::API& api, const Options& opts, const std::string& repoDir, bool color,
                                const common::Sink& out) {
    // A table shows only the ID and name of each product.
    api::ProductList products(opts.json ? api::ListFields::All : api::ListFields::IDAndName);
    TRY(ReadProducts(api, ProductsPath(opts), products));
    if (opts.json && !opts.enabled) return api::WriteProductListJSON(products, out);  // JSON has no ENABLED
    const auto recorded = repofile::RecordedProducts(repoDir);
    std::vector<bool> enabled(products.size());
    if (!recorded.empty()) {
        size_t i = 0;
        products.ForEach([&](const api::ProductView& p) { enabled[i++] = recorded.contains(p.ID()); });
    }
    if (opts.enabled) {
        products.Keep([&](size_t i) { return enabled[i]; });
        enabled.assign(products.size(), true);
    }
    if (opts.json) return api::WriteProductListJSON(products, out);
    return WriteProductsTable(products, enabled, color, out);
}

// `collect` cannot fail, so an error here comes from fetching or reading the list, and the partial
// text is discarded.
common::Result<std::string> ProductListText(client::API& api, const Options& opts, const std::string& repoDir,
                                            bool color) {
    std::string text;
    auto collect = [&](std::string_view piece) -> common::Status {
        text.append(piece);
        return common::Ok();
    };
    TRY(WriteProductList(api, opts, repoDir, color, collect));
    return text;
}

common::Result<std::string> ProductDetailsText(client::API& api, const std::string& productID, bool json, bool color) {
    auto body = api.GetJSONObject(ProductPath(productID));
    if (!body) return common::Wrapf("failed to make request: ", body.error());
    // A null body carries no record: "null" as JSON, an empty table otherwise.
    if (body->is_null()) {
        if (json) return std::string("null\n");
        return RepositoriesTable({}, color);
    }
    api::V1GetProductResponse product;
    if (auto st = api::FromJSON(*body, product); !st) return common::Wrapf("failed to make request: ", st.error());
    // The JSON is made from the parsed record, not copied from the body.
    if (json) return api::MarshalIndent(api::ToJSON(product)) + "\n";
    // A record without repositories gives a table with only its header.
    return RepositoriesTable(product.Repositories.value_or(std::vector<api::V1Repository>{}), color);
}

namespace {

// JSON is for programs: a failed write (a full disk, a closed pipe) must show
// in the exit status. The table, like all other output, is best effort.
common::Status Print(const common::Streams& io, const std::string& text, bool json) {
    auto written = io.out(text);
    if (json) return written;
    return common::Ok();
}

}  // namespace

common::Status list(const host::Host& h, client::API& api, const Options& opts) {
    // A failed write ends the output; only JSON reports it (see Print).
    bool writeFailed = false;
    auto out = [&](std::string_view piece) -> common::Status {
        auto st = h.io.out(piece);
        if (!st) writeFailed = true;
        return st;
    };
    auto st = WriteProductList(api, opts, h.paths.repoDir, ColorWanted(), out);
    // `st` may hold a request or parse error as well as a write error. `writeFailed` tells them
    // apart, so that a table still reports a failed request.
    if (!st && writeFailed && !opts.json) return common::Ok();
    return st;
}

common::Status showProductDetails(const host::Host& h, client::API& api, const std::string& productID, bool json) {
    TRY_ASSIGN(const auto text, ProductDetailsText(api, productID, json, ColorWanted()));
    return Print(h.io, text, json);
}

common::Status Run(const host::Host& h, client::API& api, const cli::Args& args, const Options& opts) {
    if (args.empty()) return list(h, api, opts);
    // Refused before any request is made. These switches filter the product list only, while JSON
    // output is allowed with a product ID.
    if (opts.enabled || opts.publicOnly || opts.unlisted)
        return common::Fail("cannot use --enabled --public or --unlisted with a product id");
    return showProductDetails(h, api, args[0], opts.json);
}

namespace {

// The flags write into `opts_` through its address, so the object must stay where it was built.
// The host is held by reference and must outlive the command.
class ListCommand : public cli::Command {
public:
    ListCommand(const host::Host& h, const flags::Globals& globals) : h_(h), globals_(globals) {
        use = "list [PRODUCT_ID]";
        aliases = {"ls"};
        shortHelp = "List products or repositories";
        longHelp = kLongHelp;
        args = cli::MaximumNArgs(1);
        Flags().Bool(&opts_.enabled, "enabled", 'e', false, "Show only enabled products");
        Flags().Bool(&opts_.publicOnly, "public", 'p', false, "Show only public products");
        Flags().Bool(&opts_.unlisted, "unlisted", 'u', false, "Show only unlisted products");
    }

private:
    common::Status Run(const cli::Args& a) override {
        // Read at run time because the global flags have not been parsed yet when the constructor
        // runs.
        opts_.json = globals_.JSON();
        auto api = h_.newClient();
        // Qualified because the member Run hides the namespace's function of the same name.
        return list::Run(h_, *api, a, opts_);
    }

    const host::Host& h_;
    const flags::Globals& globals_;
    Options opts_;
};

}  // namespace

std::unique_ptr<cli::Command> GetCommand(const host::Host& h, const flags::Globals& globals) {
    return std::make_unique<ListCommand>(h, globals);
}

}  // namespace list

#pragma once
// enable and the deprecated dnf: fetch repository definitions, write the
// repository files, offer post-enable scripts, record the products.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "client/client.hpp"
#include "clientconfig/clientconfig.hpp"
#include "host/host.hpp"
#include "repofile/repofile.hpp"

namespace enable {

enum class PostScriptMode { Ask, Always, Never };

// enable first, then dnf.
std::vector<std::unique_ptr<cli::Command>> GetCommands(const host::Host& h);

// The checks every run makes before any request, after which `productIDs`
// become the record's products: each product ID must name a repository
// file, each repository ID one segment of a service path, and repository
// IDs need exactly one product.
common::Status SelectProducts(clientconfig::EnableOptions& opts, const std::vector<std::string>& productIDs);

// The shared flow of enable, dnf and refresh for the products SelectProducts
// set. `opts` gets the merged OS triple and any detected provider.
common::Status Enable(const host::Host& h, client::API& api, clientconfig::EnableOptions& opts, bool dryRun,
                      PostScriptMode mode);

// Records every product of `opts` with the options of `opts`.
common::Status saveNewProduct(const clientconfig::Store& config, const clientconfig::EnableOptions& opts);

// ---- internals, exposed for the unit tests ----

using ProductMap = std::map<repofile::ProductID, std::string>;  // product -> repository text
using ScriptMap = std::map<repofile::ProductID, std::string>;   // product -> post-enable script
using Query = std::map<std::string, std::vector<std::string>>;

// One buffered line reader over a descriptor (read(2) only), shared by every
// prompt of one call so that piped answers are consumed line by line.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line with its "\n"; "EOF" when the input ends before one.
    common::Result<std::string> ReadLine();
private:
    int fd_;
    std::string buf_;
    bool eof_ = false;
};

// Child programs ("bash" for $(...) in server options, cloud-init for
// "cloud-detect") are run by `run`.
common::Result<ProductMap> getDNFProductMap(client::API& api, clientconfig::EnableOptions& opts,
                                            const common::Runner& run);
common::Result<std::string> getDnfRepos(client::API& api, const std::string& path, const std::string& osID,
                                        const std::string& osVersion, const std::string& arch,
                                        const std::vector<std::string>& serverOpts, const common::Runner& run);
common::Result<Query> processServerOpts(const std::vector<std::string>& serverOpts, const common::Runner& run);
// application/x-www-form-urlencoded: keys sorted, "+" for space, upper-case hex.
std::string EncodeQuery(const Query& query);
std::string QueryEscape(std::string_view s);

// Writes the files into the host's repository directory (a dry run shows them).
common::Status writeDNFRepositoryFiles(const host::Host& h, const ProductMap& products,
                                       const clientconfig::EnableOptions& opts, bool dryRun);
std::string buildHeaderComment(const clientconfig::EnableOptions& opts, const std::string& productID);

common::Result<ScriptMap> getPostEnableScripts(client::API& api, const std::vector<repofile::ProductID>& productIDs);
// Saves each script in the host's script directory, prompts on its error
// stream and runs the script with its output to the host's output stream.
common::Status runPostScripts(const host::Host& h, const ScriptMap& scripts, LineReader& in, PostScriptMode mode);
common::Result<bool> readNoYesInput(LineReader& in);
// The script as shown before consent: control characters other than "\n"
// and "\t" (and invisible direction marks) in an escaped form.
std::string DisplayScript(std::string_view script);

}  // namespace enable

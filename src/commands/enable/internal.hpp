#pragma once
// The enable flow's own parts, shared by its source files and reached by its
// unit tests; not for other commands.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "enable/enable.hpp"

namespace enable {

enum class PostScriptMode { Ask, Always, Never };

// The shared flow of enable and dnf for the products SelectProducts
// set. `opts` gets the merged OS triple and any detected provider.
common::Status Enable(const host::Host& h, client::API& api, clientconfig::EnableOptions& opts, bool dryRun,
                      PostScriptMode mode);

// Under the host's lock, records the products of `opts` whose repository
// files are still there.
common::Status RecordEnabled(const host::Host& h, clientconfig::EnableOptions opts);

// Records every product of `opts` with the options of `opts`; the caller
// holds the host's lock.
common::Status saveNewProduct(const clientconfig::Store& config, const clientconfig::EnableOptions& opts);

using ScriptMap = std::map<repofile::ProductID, std::string>;  // product -> post-enable script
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

common::Result<std::string> getDnfRepos(client::API& api, const std::string& path, const std::string& osID,
                                        const std::string& osVersion, const std::string& arch,
                                        const std::vector<std::string>& serverOpts, const common::Runner& run);
common::Result<Query> processServerOpts(const std::vector<std::string>& serverOpts, const common::Runner& run);
// application/x-www-form-urlencoded: keys sorted, "+" for space, upper-case hex.
std::string EncodeQuery(const Query& query);
std::string QueryEscape(std::string_view s);

// Writes the files under the host's lock.
common::Status StoreRepositoryFiles(const host::Host& h, const ProductMap& products,
                                    const clientconfig::EnableOptions& opts);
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

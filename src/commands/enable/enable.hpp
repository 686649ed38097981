#pragma once
// enable and the deprecated dnf: fetch repository definitions, write the
// repository files, offer post-enable scripts, record the products.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "client/client.hpp"
#include "clientconfig/clientconfig.hpp"

namespace enable {

enum class PostScriptMode { Ask, Always, Never };

// enable first, then dnf.
std::vector<std::unique_ptr<cli::Command>> GetCommands();

// The shared flow of enable, dnf and refresh. `opts` gets the merged OS
// triple and any detected provider.
common::Status Enable(client::API& api, clientconfig::EnableOptions& opts, bool dryRun, PostScriptMode mode);

// Where the repository files live, and the file of one product
// ("quarn-ID.repo", or "quarn.repo" for the empty ID).
inline constexpr const char* kRepoDir = "/etc/yum.repos.d";
std::string RepoFilePath(const std::string& dir, const std::string& productID);
// The file of a recorded product as disable removes it and list looks for it:
// "quarn-ID.repo" in `dir`, never cleaned, so an ID cannot climb out of `dir`.
std::string ProductRepoFile(const std::string& dir, const std::string& productID);

// Every product gets a file named after it, so an ID must be usable as part
// of one file name: no "/", not "." or "..", no NUL. The empty ID is allowed.
common::Status ValidateProductID(const std::string& productID);

// ---- internals, exposed for the unit tests ----

inline constexpr const char* kScriptDir = "/opt/quarn/tmp";

using ProductMap = std::map<std::string, std::string>;   // product ID -> repository text
using ScriptMap = std::map<std::string, std::string>;    // product ID -> post-enable script
using Query = std::map<std::string, std::vector<std::string>>;
using CloudDetector = std::function<common::Result<std::string>()>;
// The sink for the scripts' output.
using Writer = std::function<common::Status(std::string_view)>;
using ErrWriter = std::function<void(std::string_view)>;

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

// The pieces Enable works with; the product passes the system paths and streams.
struct EnableEnv {
    std::string repoDir = kRepoDir;
    std::string scriptDir = kScriptDir;
    LineReader* in = nullptr;        // nullptr: a reader over standard input
    Writer out;                      // empty: standard output
    CloudDetector detect;            // empty: the real cloud-init detection
};
common::Status enableWith(client::API& api, clientconfig::EnableOptions& opts, bool dryRun,
                          PostScriptMode mode, const EnableEnv& env);

common::Status saveNewProduct(const std::string& provider, const std::vector<std::string>& productIDs,
                              const std::string& osID, const std::string& osVersion, const std::string& arch,
                              const std::vector<std::string>& repoIDs, const std::vector<std::string>& serverOpts);
// The same against another configuration file (tests).
common::Status saveNewProductTo(const std::string& configDir, const std::string& configPath,
                                const clientconfig::EnableOptions& opts);

common::Result<ProductMap> getDNFProductMap(client::API& api, clientconfig::EnableOptions& opts,
                                            const CloudDetector& detect = {});
common::Result<std::string> getDnfRepos(client::API& api, const std::string& path, const std::string& osID,
                                        const std::string& osVersion, const std::string& arch,
                                        const std::vector<std::string>& serverOpts);
common::Result<Query> processServerOpts(const std::vector<std::string>& serverOpts);
// application/x-www-form-urlencoded: keys sorted, "+" for space, upper-case hex.
std::string EncodeQuery(const Query& query);
std::string QueryEscape(std::string_view s);

common::Status writeDNFRepositoryFiles(const std::string& baseDir, const ProductMap& products,
                                       const clientconfig::EnableOptions& opts, bool dryRun);
std::string buildHeaderComment(const clientconfig::EnableOptions& opts, const std::string& productID);

common::Result<ScriptMap> getPostEnableScripts(client::API& api, const std::vector<std::string>& productIDs);
common::Status runPostScripts(const std::string& scriptDir, const ScriptMap& scripts, const Writer& out,
                              LineReader& in, PostScriptMode mode, const ErrWriter& err = {});
common::Result<bool> readNoYesInput(LineReader& in);
// The script as shown before consent: control characters other than "\n"
// and "\t" (and invisible direction marks) in an escaped form.
std::string displayScript(std::string_view script);

}  // namespace enable

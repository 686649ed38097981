/*
 * Implements the download command, from its flags to the finished file in the working directory. A
 * run settles the source URL and credentials, checks that the target name is free, and asks for
 * the size with a HEAD request. That answer also supplies the digest, validator and version
 * against which the later fetches are held. Everything the fetches share is gathered in one
 * Transfer, which FetchInto uses to fill a file inside a temp folder. The file moves to its final
 * name only after the fetch, the digest check, the close and the last progress line have
 * succeeded.
 */
#include "download/download.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "clientconfig/clientconfig.hpp"
#include "common/fs.hpp"
#include "common/output.hpp"
#include "common/path.hpp"
#include "common/try.hpp"
#include "debug/debug.hpp"
#include "download/checks.hpp"
#include "download/fetch.hpp"
#include "download/files.hpp"
#include "download/interrupt.hpp"
#include "download/plan.hpp"
#include "url/url.hpp"

namespace download {
namespace {

using common::Result;
using common::Status;

constexpr const char* kLongHelp =
    "Download a single file from Quarn.\n\nThere are two ways to use this command:\n"
    "1. Provide the direct URL to the file using --url.\n"
    "2. Provide a product, repo, and file path to locate the file in the Quarn system.\n\n"
    "The --url flag is mutually exclusive with --product, --repo, and --file.\n\n"
    "You can also control the number of concurrent downloads with the --concurrency flag.";

std::string ExampleText() {
    std::string host = clientconfig::kDefaultServer;
    if (auto k = host.find("://"); k != std::string::npos) host.erase(0, k + 3);
    const std::string structured =
        "quarn download -p vela-5.2 -r vela-main-5.2.x86_64 -f Packages/a/accel-config-4.1.3-2.el9.i686.rpm";
    return "\n# Direct URL download\n"
           "quarn download -u https://{user}:{token}@" +
           host +
           "/download/vela-5.2/vela-main-5.2.x86_64/Packages/a/accel-config-4.1.3-2.el9.i686.rpm\n\n"
           "# Structured download from Quarn\n" +
           structured +
           "\n\n"
           "# Structured download with 5 concurrent threads\n" +
           structured + " -c 5";
}

struct Options {
    // An empty url selects the structured form; otherwise product, repo and file are not looked
    // at.
    std::string url;
    std::string product;
    std::string repo;
    std::string file;
    int16_t concurrency = kDefaultConcurrency;
};

// The structured form's URL under the stored server, with the stored
// credentials; a URL given whole is taken as it is, parsed by LocalName.
Result<Source> ResolveSource(const host::Host& h, const Options& o) {
    // The stored configuration is not loaded here, so a whole URL works without a login. The empty
    // user and token keep SetBasicAuth from being called for it.
    if (!o.url.empty()) return Source{{}, o.url, "", ""};
    auto cfg = h.config.Load();
    if (!cfg) return common::Wrapf("failed to load config: ", cfg.error());
    if (cfg->Server.empty()) return common::Fail("request cannot be made until you log in using `quarn login` command");
    auto joined = url::JoinPath(cfg->Server, {"/download/", o.product, o.repo, o.file});
    if (!joined) return common::Wrapf("failed to create url path: ", joined.error());
    // Taken before the next line moves the URL out of joined.
    std::string shown = joined->String();
    return Source{std::move(*joined), std::move(shown), cfg->UserName, cfg->UserToken};
}

// The name the file is saved under. A URL given whole is parsed here, its only
// parse, so that its errors read as the file name's.
Result<std::string> LocalName(Source& s, bool given) {
    if (given) {
        TRY_ASSIGN(s.url, url::Parse(s.shown));
    }
    return url::FileName(s.url);
}

int EffectiveConcurrency(const common::Streams& io, int16_t requested) {
    // Both limits are accepted. A value outside them is neither clamped nor an error: the user is
    // told, and the run goes on with the default.
    if (requested >= kMinConcurrency && requested <= kMaxConcurrency) return requested;
    io.out("concurrency must be between " + std::to_string(kMinConcurrency) + " and " +
           std::to_string(kMaxConcurrency) + " but provided " + std::to_string(requested) + "\n");
    io.out("Using default concurrency " + std::to_string(kDefaultConcurrency) + "\n");
    return kDefaultConcurrency;
}

Result<std::string> CurrentDir() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // ERANGE means only that the path did not fit, so the buffer doubles (4096, then 8192) and
        // the call is repeated; any other error ends the search.
        if (errno != ERANGE) return common::FailErrno("getcwd: ", errno);
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

// Where the file lands: the working directory and the name from the URL,
// which must not be taken yet.
struct Destination {
    std::string dir;
    std::string name;
    std::string path;
};

// Also completes source: for a whole URL, LocalName fills source.url here, so this must run before
// any request is made from it.
Result<Destination> DestinationOf(Source& source, bool urlGiven) {
    auto cwd = CurrentDir();
    if (!cwd) {
        debug::Printf("Error getting current path: %s\n", cwd.error());
        return common::Wrapf("error getting current path: ", cwd.error());
    }
    auto name = LocalName(source, urlGiven);
    if (!name) {
        debug::Printf("Error getting filename from URL: %s\n", name.error());
        return common::Wrapf("error getting filename from URL: ", name.error());
    }
    debug::Printf("Filename: %s\n", *name);
    Destination d{*cwd, *name, common::JoinPath({*cwd, *name})};
    // Fails early, before anything is fetched. It does not reserve the name; a file that appears
    // during the download is caught by the rename in FetchAndPlace.
    TRY(CheckNameIsFree(d.path));
    return d;
}

// The size to fetch; a server that does not say it cannot be split into chunks.
Result<int64_t> RemoteSize(client::API& api, const Source& source, client::Response* head) {
    TRY_ASSIGN(int64_t size, getFileSize(api, source.url, source.user, source.token, head));
    // Covers both the -1 of a missing Content-Length and a stated size of 0, so an empty remote
    // file is refused as well.
    if (size < 1) {
        debug::Printf("Invalid or missing Content-Length\n");
        return common::Fail("invalid or missing Content-Length");
    }
    return size;
}

// Fills the file inside the temp folder and gives it its name only when complete.
Status FetchAndPlace(const host::Host& h, Transfer& t, int concurrency, const std::string& tempDir,
                     const Destination& dest, const std::optional<StatedDigest>& digest) {
    const std::string partPath = common::JoinPath({tempDir, dest.name});
    // Read back too: a stated digest is computed over the file as it lands.
    common::UniqueFd fd(::open(partPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return common::Wrapf("failed to open file: ", common::FailErrno("open " + partPath + ": ", errno).error());
    t.fd = fd.get();
    // More workers than chunks would have nothing to take: concurrency 5 with 3 chunks starts 3.
    // The comparison is made in 64 bits because chunks is an int64_t; the result fits an int since
    // it is at most concurrency.
    const int workers = static_cast<int>(std::min<int64_t>(concurrency, t.chunks));

    std::optional<PrefixHasher> hasher;
    if (digest) {
        debug::Printf("Checking the %s digest stated by the server\n", digest->algorithm);
        hasher.emplace(*digest, t.fd, t.size);
        // The callback holds a reference to the local hasher, while t belongs to the caller and
        // outlives it. It may therefore be called only while this function runs, as FetchInto
        // does.
        t.landed = [&hasher](int64_t id) { return hasher->Landed(id); };
    }
    int64_t done = 0;
    auto st = FetchInto(t, workers, partPath, &done);
    // Runs only after a complete fetch, and can still turn it into a failure, which then keeps the
    // file from getting its name.
    if (st && hasher) st = hasher->Finish();
    const std::string last = std::to_string(Percent(done, t.chunks)) + "% downloaded\n";
    if (!st) {
        (void)h.io.out(last);  // the failure is what counts
        return st;
    }
    // Closed by hand because close can report a write error that a destructor would have to
    // swallow. release() gives up ownership first, so the descriptor is not closed a second time.
    if (::close(fd.release()) != 0) return common::FailErrno("failed to write to file: ", errno);
    // Before the name: a run that cannot tell its end keeps no file.
    TRY(PrintProgress(h.io, last));
    if (auto mv = common::RenameNoReplace(partPath, dest.path); !mv) {
        // The name was free at the start but has been taken since; the other file is left as it
        // is.
        if (mv.error().Errno() == EEXIST) return common::Fail("file already exists: " + dest.path);
        return common::Wrapf("failed to move file into place: ", mv.error());
    }
    return common::Ok();
}

Status download(const host::Host& h, const Options& opts) {
    TRY_ASSIGN(Source source, ResolveSource(h, opts));
    const int concurrency = EffectiveConcurrency(h.io, opts.concurrency);
    TRY_ASSIGN(Destination dest, DestinationOf(source, !opts.url.empty()));

    auto temp = TempFolder::Create(dest.dir);
    if (!temp) return common::Wrapf("error creating temp folder: ", temp.error());
    debug::Printf("Temp folder created: %s\n", temp->Path());
    // From here on an interruption removes the temp folder too, not only a failure.
    auto onSignal = RemoveOnSignal::Start(temp->Path());
    if (!onSignal) return common::Wrapf("failed to prepare for interruption: ", onSignal.error());
    // Redacted because a URL given by the user may carry a password.
    debug::Printf("Request URL: %s\n", url::Redact(source.shown));

    auto api = h.newClient();
    client::Response head;
    TRY_ASSIGN(int64_t size, RemoteSize(*api, source, &head));
    // Done before the first chunk is requested, so that a lack of space shows up now and not
    // partway through.
    TRY(CheckRoomFor(dest.dir, size));
    TRY_ASSIGN(auto digest, ParseStatedDigest(head.headers));

    Transfer t;
    t.validator = ValidatorOf(head.headers);
    TRY(t.versions.Check(head.headers));  // the first answer: its version is the one to keep
    // Lets a chunk request that gets no answer over HTTP/1.1 switch the later ones to HTTP/2.
    t.offersHttp2 = head.httpMajor >= 2;
    // A borrowed pointer: api is declared before t and so is destroyed after it.
    t.api = api.get();
    t.io = &h.io;
    // source is empty from here on; whatever needs it, like the trace and the size query above,
    // has to come earlier.
    t.source = std::move(source);
    t.size = size;
    t.chunks = ChunkCount(size);
    t.stop = (*onSignal)->Stop();
    return FetchAndPlace(h, t, concurrency, temp->Path(), dest, digest);
}

}  // namespace

Result<int64_t> getFileSize(client::API& api, const url::URL& target, const std::string& user, const std::string& token,
                            client::Response* answer) {
    client::Request req = client::NewRequest("HEAD", target);
    if (!user.empty() && !token.empty()) req.SetBasicAuth(user, token);
    auto resp = api.DoRequestWithRetry(req, nullptr);
    if (!resp) {
        debug::Printf("Error making request: %s\n", resp.error());
        return common::Wrapf("error making request: ", resp.error());
    }
    // Filled only on success; after a failed request the caller's object is unchanged.
    if (answer != nullptr) *answer = *resp;
    return resp->contentLength;
}

namespace {

// Flags write straight into opts_ through the addresses given in the constructor, so the object
// must stay where it was built; GetCommand creates it on the heap. The host is held by reference
// and must outlive the command.
class DownloadCommand : public cli::Command {
public:
    explicit DownloadCommand(const host::Host& h) : h_(h) {
        use = "download";
        shortHelp = "Download file";
        longHelp = kLongHelp;
        example = ExampleText();
        args = cli::NoArgs();
        Flags().String(&opts_.url, "url", 'u', "", "URL to download file from").secret = url::PasswordIn;
        Flags().String(&opts_.product, "product", 'p', "", "Product to download file from");
        Flags().String(&opts_.repo, "repo", 'r', "", "Repo to download file from");
        Flags().String(&opts_.file, "file", 'f', "", "File to download");
        Flags().Int16(&opts_.concurrency, "concurrency", 'c', kDefaultConcurrency, "Number of concurrent downloads");
        // Paired one by one, since a single group of all four would also forbid product together
        // with repo, which the structured form needs.
        MarkFlagsMutuallyExclusive({"url", "product"});
        MarkFlagsMutuallyExclusive({"url", "repo"});
        MarkFlagsMutuallyExclusive({"url", "file"});
        MarkFlagsRequiredTogether({"product", "repo", "file"});
    }

private:
    Status Run(const cli::Args&) override { return download(h_, opts_); }

    const host::Host& h_;
    Options opts_;
};

}  // namespace

std::unique_ptr<cli::Command> GetCommand(const host::Host& h) { return std::make_unique<DownloadCommand>(h); }

}  // namespace download

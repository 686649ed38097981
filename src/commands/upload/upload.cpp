#include "upload/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "client/client.hpp"
#include "clientconfig/clientconfig.hpp"
#include "common/fs.hpp"
#include "common/try.hpp"
#include "url/url.hpp"

namespace upload {

namespace {

// The size of the open file, which must be a regular file: a pipe, a device or
// a directory has no size to declare, and sending "its" size 0 would store
// nothing and report success.
common::Result<int64_t> RegularFileSize(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return common::FailErrno("stat " + path + ": ", errno);
    if (!S_ISREG(st.st_mode)) return common::Fail("cannot upload " + path + ": not a regular file");
    return static_cast<int64_t>(st.st_size);
}

}  // namespace

common::Status upload(const host::Host& h, const std::string& localPath, const std::string& productID,
                      const std::string& repoID, const std::string& remotePath) {
    TRY_ASSIGN(auto cfg, h.config.Load());
    TRY_ASSIGN(auto target, url::JoinPath(cfg.Server, {"/api/v1/upload/", productID, repoID, remotePath}));

    // Not blocking: opening a pipe that has no writer must not hang before it is refused.
    common::UniqueFd fd(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return common::Wrapf("could not open file: ", common::FailErrno("open " + localPath + ": ", errno).error());
    TRY_ASSIGN(auto size, RegularFileSize(fd.get(), localPath));

    // The URL is parsed already: building the request cannot fail.
    auto req = client::NewRequest("POST", std::move(target), client::FileBody{fd.get()});
    req.contentLength = size;
    req.transfer.strictRedirects = true;  // a redirect that turns the POST into a GET would lose the file
    req.transfer.timeLimit = {};          // a large file takes as long as it takes; the low-speed rule still applies
    req.SetBasicAuth(cfg.UserName, cfg.UserToken);

    auto api = h.newClient();
    TRY(api->DoRequest(req, nullptr));
    // Growth after the last byte went out is only seen now.
    if (auto now = RegularFileSize(fd.get(), localPath); !now || *now != size)
        return common::Fail(localPath + " changed size while it was sent; upload it again");

    // Plain concatenation: the server as stored, the remote path as typed.
    h.io.out("Uploaded file is available at:\n   " + cfg.Server + "/files/" + productID + "/" + repoID + "/" +
             remotePath + "\n");
    return common::Ok();
}

namespace {

class UploadCommand : public cli::Command {
public:
    explicit UploadCommand(const host::Host& h) : h_(h) {
        use = "upload <FILE> <PRODUCT_ID> <REPO_ID> <REPO/PATH/FILE>";
        shortHelp = "Upload file";
        longHelp = "Upload file to a repo";
        args = cli::ExactArgs(4);
    }

private:
    common::Status Run(const cli::Args& a) override { return upload(h_, a[0], a[1], a[2], a[3]); }

    const host::Host& h_;
};

}  // namespace

std::unique_ptr<cli::Command> GetCommand(const host::Host& h) { return std::make_unique<UploadCommand>(h); }

}  // namespace upload

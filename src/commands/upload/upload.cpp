#include "upload/upload.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/client.hpp"
#include "clientconfig/clientconfig.hpp"
#include "common/fs.hpp"
#include "common/output.hpp"
#include "url/url.hpp"

namespace upload {

common::Status upload(const std::string& localPath, const std::string& productID, const std::string& repoID,
                      const std::string& remotePath) {
    auto cfg = clientconfig::LoadConfigFromFile(clientconfig::kConfigPath);
    if (!cfg) return common::Fail(cfg.error());
    auto target = url::JoinPath(cfg->Server, {"/api/v1/upload/", productID, repoID, remotePath});
    if (!target) return common::Fail(target.error());

    common::UniqueFd fd(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return common::Wrapf("could not open file: ", common::FailErrno("open " + localPath + ": ", errno).error());

    // The URL is parsed already: building the request cannot fail.
    auto req = client::NewRequest("POST", std::move(*target), client::FileBody{fd.get()});
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return common::FailErrno("stat " + localPath + ": ", errno);
    req.contentLength = st.st_size;
    req.strictRedirects = true;  // a redirect that turns the POST into a GET would lose the file
    req.timeLimit = {};  // a large file takes as long as it takes; the low-speed rule still applies
    req.SetBasicAuth(cfg->UserName, cfg->UserToken);

    client::Real real;
    auto resp = real.DoRequest(req, nullptr);
    if (!resp) return common::Fail(resp.error());

    // Plain concatenation: the server as stored, the remote path as typed.
    common::Out("Uploaded file is available at:\n   " + cfg->Server + "/files/" + productID + "/" + repoID + "/" +
                remotePath + "\n");
    return common::Ok();
}

std::unique_ptr<cli::Command> GetCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "upload <FILE> <PRODUCT_ID> <REPO_ID> <REPO/PATH/FILE>";
    cmd->shortHelp = "Upload file";
    cmd->longHelp = "Upload file to a repo";
    cmd->args = cli::ExactArgs(4);
    cmd->run = [](cli::Command&, const cli::Args& args) { return upload(args[0], args[1], args[2], args[3]); };
    return cmd;
}

}  // namespace upload

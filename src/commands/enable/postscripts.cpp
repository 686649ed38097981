// Post-enable scripts: fetched with the product records, saved, offered to
// the operator and run on consent.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "api/api.hpp"
#include "common/fs.hpp"
#include "common/path.hpp"
#include "common/strings.hpp"
#include "common/try.hpp"
#include "enable/internal.hpp"
#include "text/escape.hpp"

namespace enable {

using common::Fail;
using common::FailErrno;
using common::Result;
using common::Status;
using common::Wrapf;

namespace {

Status WriteScriptFile(int fd, const std::string& path, const std::string& text) {
    if (auto w = common::WriteAll(fd, text); !w) return FailErrno("write " + path + ": ", w.error().Errno());
    return common::Ok();
}

// A script saved for the operator: its path and the file it is.
struct SavedScript {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Saves the script in a new file of its own (never overwriting one) and
// makes it executable. The directory must be root's alone (`owner`'s on a
// scratch host): anyone else who could write there could rename a script of
// their own over it while the operator reads the prompt.
Result<SavedScript> SaveScript(const std::string& dir, uid_t owner, const std::string& productID,
                               const std::string& text) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        auto made = common::MkdirAll(dir, 0755);
        if (!made) return Wrapf("failed to create script dir: ", made.error());
    }
    if (auto safe = common::CheckOwnedDir(dir, owner); !safe)
        return Wrapf("refusing to save post-enable script: ", safe.error());
    const std::string suffix = ".sh";
    std::string path = common::JoinPath({dir, "quarn-post-enable-script-" + productID + "-XXXXXX" + suffix});
    common::UniqueFd fd(::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    if (!fd) {
        std::string pattern = common::JoinPath({dir, "quarn-post-enable-script-" + productID + "-*" + suffix});
        return FailErrno("open " + pattern + ": ", errno);
    }
    if (::fchmod(fd.get(), 0755) != 0) {
        auto failed = FailErrno("chmod " + path + ": ", errno);
        return Wrapf("failed to chmod script: ", failed.error());
    }
    TRY(WriteScriptFile(fd.get(), path, text));
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return FailErrno("stat " + path + ": ", errno);
    // Closed before it runs: a file still open for writing cannot be executed.
    fd.reset();
    return SavedScript{path, made.st_dev, made.st_ino};
}

// Just before it runs: the path still names the file saved above, `owner`'s
// and writable by no one else, and it holds exactly the text that was shown.
Status CheckUnchanged(const SavedScript& s, uid_t owner, const std::string& text) {
    auto changed = [&](const std::string& why) {
        return Fail("post-enable script " + s.path + " " + why + " since it was saved; not run");
    };
    common::UniqueFd fd(::open(s.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return FailErrno("open " + s.path + ": ", errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return FailErrno("stat " + s.path + ": ", errno);
    if (st.st_dev != s.dev || st.st_ino != s.ino) return changed("was replaced");
    if (!S_ISREG(st.st_mode) || st.st_uid != owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return changed("changed owner or mode");
    std::string now;
    if (auto r = common::ReadAll(fd.get(), now, s.path, text.size() + 1); !r || now != text) return changed("changed");
    return common::Ok();
}

}  // namespace

Result<std::string> LineReader::ReadLine() {
    for (;;) {
        auto nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buf_.substr(0, nl + 1);
            buf_.erase(0, nl + 1);
            return line;
        }
        if (eof_) {
            buf_.clear();
            return Fail("EOF");
        }
        char chunk[512];
        TRY_ASSIGN(const size_t n, common::ReadSome(fd_, chunk, sizeof chunk, "/dev/stdin"));
        if (n == 0)
            eof_ = true;
        else
            buf_.append(chunk, n);
    }
}

Result<bool> readNoYesInput(LineReader& in) {
    TRY_ASSIGN(const std::string line, in.ReadLine());
    std::string answer(common::TrimSpace(line));
    std::string lower = common::ToLower(answer);
    if (lower.empty() || lower == "n" || lower == "no") return false;
    if (lower == "y" || lower == "yes") return true;
    return Fail("unknown input: " + answer);
}

std::string DisplayScript(std::string_view script) { return text::EscapeControls(script, "\n\t"); }

Result<ScriptMap> getPostEnableScripts(client::API& api, const std::vector<repofile::ProductID>& productIDs) {
    ScriptMap scripts;
    for (const auto& id : productIDs) {
        if (id.Text().empty()) continue;
        api::V1GetProductResponse product;
        auto got = client::GetJSONObject(api, product, common::JoinPath({"/api/v1/products/", id.Text()}));
        if (!got) return Wrapf("failed to get product information: ", got.error());
        if (!product.PostEnableScript.empty()) scripts[id] = product.PostEnableScript;
    }
    return scripts;
}

Status runPostScripts(const host::Host& h, const ScriptMap& scripts, LineReader& in, PostScriptMode mode) {
    const auto& err = h.io.err;
    for (const auto& [productID, text] : scripts) {  // std::map: byte order of the ID
        TRY_ASSIGN(const SavedScript saved, SaveScript(h.paths.scriptDir, h.scriptOwner, productID.Text(), text));
        const std::string* path = &saved.path;

        bool run = mode == PostScriptMode::Always;
        if (mode == PostScriptMode::Ask) {
            err("Product " + text::Quote(productID.Text()) + " has a post-enable script:\n\n");
            err(DisplayScript(text) + "\n\n");
            err("Post-enable script saved to: " + *path + "\n");
            err("Would you like to run it? [n/y] ");
            TRY_ASSIGN(run, readNoYesInput(in));
        }
        if (!run) {
            err("Script saved to " + *path + "\nyou can view or run later\n");
            continue;
        }
        TRY(CheckUnchanged(saved, h.scriptOwner, text));
        err("Running " + *path + " ...\n");
        TRY_ASSIGN(const std::string output, h.run({*path}, {.stderrMode = common::ChildStderr::Merge}));
        if (auto w = h.io.out(output); !w) return Wrapf("failed to write output: ", w.error());
    }
    return common::Ok();
}

}  // namespace enable

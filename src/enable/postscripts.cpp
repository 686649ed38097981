// Post-enable scripts: fetched with the product records, saved, offered to
// the operator and run on consent.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/api.hpp"
#include "common/fs.hpp"
#include "common/output.hpp"
#include "common/path.hpp"
#include "common/process.hpp"
#include "common/strings.hpp"
#include "enable/enable.hpp"

namespace enable {

using common::Fail;
using common::FailErrno;
using common::Result;
using common::Status;
using common::Wrapf;

namespace {

// Length of the valid UTF-8 sequence at s[i] (0: invalid) and its code point.
size_t Utf8At(std::string_view s, size_t i, uint32_t& cp) {
    // char may be signed; without the cast a byte from 0x80 up could be negative and pass as ASCII
    // below.
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    if (c < 0x80) { cp = c; return 1; }
    // The top bits of the first byte give the length, the rest are the first bits of the code
    // point.
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text is invalid, and the loop below would read past it.
    if (i + len > s.size()) return 0;
    // Each further byte adds six bits: E2 80 8B starts with 0x2, becomes 0x80 and then 0x200B, a
    // zero-width space that HidesText reports.
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs each length, indexed by `len`. It refuses overlong forms:
    // C0 AF decodes to 0x2F, which is below 0x80 and belongs in one byte.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Writes the lowest `digits` hex digits, highest first: 0x1B with 2 digits gives "1b". Higher bits
// would be lost, but four digits are enough for displayScript, as HidesText reports nothing above
// 0xFEFF.
void AppendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    for (int d = digits - 1; d >= 0; --d) out += kHex[(v >> (d * 4)) & 0xF];
}

// Characters that move the cursor, rewrite the screen or reorder text.
bool HidesText(uint32_t cp) {
    // Newline and tab stay, since scripts need them to be readable. Carriage return is reported,
    // because it lets later text overwrite the line on a terminal.
    return (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp < 0xA0) ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF;
}

Status WriteScriptFile(int fd, const std::string& path, const std::string& text) {
    if (auto w = common::WriteAll(fd, text); !w) return FailErrno("write " + path + ": ", w.error().Errno());
    return common::Ok();
}

// Saves the script in a new file of its own (never overwriting one) and
// makes it executable; gives its path.
Result<std::string> SaveScript(const std::string& dir, const std::string& productID, const std::string& text) {
    // Only existence is tested; if `dir` is not a directory, mkostemps below fails and reports it.
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) {
        auto made = common::MkdirAll(dir, 0755);
        if (!made) return Wrapf("failed to create script dir: ", made.error());
    }
    const std::string suffix = ".sh";
    // mkostemps replaces the six X in place, so `path` then holds the real name; it needs the
    // suffix length to find them. `productID` becomes part of a file name, so runPostScripts
    // validates it first.
    std::string path = common::JoinPath({dir, "quarn-post-enable-script-" + productID + "-XXXXXX" + suffix});
    common::UniqueFd fd(::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    if (!fd) {
        // After a failure the template in `path` may have been changed, so the message uses a
        // pattern of its own.
        std::string pattern = common::JoinPath({dir, "quarn-post-enable-script-" + productID + "-*" + suffix});
        return FailErrno("open " + pattern + ": ", errno);
    }
    // mkostemps creates the file with mode 0600. fchmod sets the mode exactly, whatever the umask
    // is.
    if (::fchmod(fd.get(), 0755) != 0) {
        // Kept at once, because the calls that build the message may change errno.
        int err = errno;
        return Wrapf("failed to chmod script: ", common::Error::FromErrno("chmod " + path + ": " + std::strerror(err), err));
    }
    if (auto w = WriteScriptFile(fd.get(), path, text); !w) return std::unexpected(w.error());
    // Closed before it runs: a file still open for writing cannot be executed.
    fd.reset();
    return path;
}

}  // namespace

// Gives one line with its newline. Bytes read beyond it stay in `buf_` for the next call, so all
// prompts must share one LineReader; a second one would miss them.
Result<std::string> LineReader::ReadLine() {
    for (;;) {
        auto nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buf_.substr(0, nl + 1);
            buf_.erase(0, nl + 1);
            return line;
        }
        if (eof_) {
            // An unfinished last line is dropped: a "y" at the end of input without a newline does
            // not count as an answer.
            buf_.clear();
            return Fail("EOF");
        }
        char chunk[512];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply repeated.
            if (errno == EINTR) continue;
            return FailErrno("read /dev/stdin: ", errno);
        }
        if (n == 0) eof_ = true;
        else buf_.append(chunk, static_cast<size_t>(n));
    }
}

Result<bool> readNoYesInput(LineReader& in) {
    auto line = in.ReadLine();
    if (!line) return std::unexpected(line.error());
    // The line still ends in its newline, so untrimmed it would match none of the answers below.
    std::string answer(common::TrimSpace(*line));
    std::string lower = common::ToLower(answer);
    // Just pressing Enter means no. Unknown text is an error instead, and that ends
    // runPostScripts.
    if (lower.empty() || lower == "n" || lower == "no") return false;
    if (lower == "y" || lower == "yes") return true;
    return Fail("unknown input: " + answer);
}

std::string displayScript(std::string_view script) {
    std::string out;
    for (size_t i = 0; i < script.size();) {
        uint32_t cp = 0;
        size_t len = Utf8At(script, i, cp);
        if (len == 0) {
            AppendHex(out, "\\x", static_cast<unsigned char>(script[i]), 2);
            // Skips one byte only, so a valid character right after a bad byte is still shown: FF
            // 61 becomes \xffa.
            ++i;
            continue;
        }
        if (!HidesText(cp)) out.append(script.substr(i, len));
        else if (cp < 0x80) AppendHex(out, "\\x", cp, 2);
        else AppendHex(out, "\\u", cp, 4);
        i += len;
    }
    return out;
}

// One failed request fails the whole call. Products without a script get no entry, so the map
// holds only what there is to offer.
Result<ScriptMap> getPostEnableScripts(client::API& api, const std::vector<std::string>& productIDs) {
    ScriptMap scripts;
    for (const auto& id : productIDs) {
        // The empty ID has no product record to ask for.
        if (id.empty()) continue;
        api::V1GetProductResponse product;
        auto got = client::GetJSONObject(api, product, common::JoinPath({"/api/v1/products/", id}));
        if (!got) return Wrapf("failed to get product information: ", got.error());
        if (!product.PostEnableScript.empty()) scripts[id] = product.PostEnableScript;
    }
    return scripts;
}

Status runPostScripts(const std::string& scriptDir, const ScriptMap& scripts, const Writer& out, LineReader& in,
                      PostScriptMode mode, const ErrWriter& errWriter) {
    auto err = [&](std::string_view text) {
        if (errWriter) errWriter(text);
        else common::Err(text);
    };
    for (const auto& [productID, text] : scripts) {  // std::map: byte order of the ID
        // Must come before SaveScript, which puts the ID into a file name.
        if (auto valid = ValidateProductID(productID); !valid) return valid;
        // Saved before the question, so the script is there to inspect while the operator decides
        // and remains after a no.
        auto path = SaveScript(scriptDir, productID, text);
        if (!path) return std::unexpected(path.error());

        // With Never this stays false and the script is only saved.
        bool run = mode == PostScriptMode::Always;
        if (mode == PostScriptMode::Ask) {
            err("Product " + common::Quote(productID) + " has a post-enable script:\n\n");
            // Only the shown text is escaped; the saved file holds the script as it came.
            err(displayScript(text) + "\n\n");
            err("Post-enable script saved to: " + *path + "\n");
            err("Would you like to run it? [n/y] ");
            auto answer = readNoYesInput(in);
            if (!answer) return std::unexpected(answer.error());
            run = *answer;
        }
        if (!run) {
            err("Script saved to " + *path + "\nyou can view or run later\n");
            continue;
        }
        err("Running " + *path + " ...\n");
        // The script's error output is merged into `output`, which reaches `out` in one piece
        // after the run.
        auto output = common::RunCapture({*path}, {.stderrMode = common::ChildStderr::Merge});
        if (!output) return std::unexpected(output.error());
        if (auto w = out(*output); !w) return Wrapf("failed to write output: ", w.error());
    }
    return common::Ok();
}

}  // namespace enable

#include "manpage.hpp"

#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "common/strings.hpp"

namespace docgen {
namespace {

// Section 8: a root-only administration tool (the binary stays in /usr/bin).
constexpr const char* kSection = "8";
// What apropos finds: what the client does, in words an administrator searches for.
constexpr const char* kWhatIs =
    "connect an RPM host to the ULVAR Quarn Service and manage its products' DNF repository files";

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Text for roff: backslashes as \e, option and minus dashes as \- (a hyphen
// inside a word stays one), and a leading dot or quote kept from reading as a
// request.
std::string Escape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && !(i > 0 && IsAlnum(s[i - 1]) && i + 1 < s.size() && IsAlnum(s[i + 1])))
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string Bold(std::string_view s) { return "\\fB" + Escape(s) + "\\fR"; }
std::string Italic(std::string_view s) { return "\\fI" + Escape(s) + "\\fR"; }

// Escape() with Markdown `code` spans in bold.
std::string EscapeMarkdown(std::string_view s) {
    std::string out;
    bool code = false;
    for (const auto& part : common::Split(s, "`")) {
        out += code ? Bold(part) : Escape(part);
        code = !code;
    }
    return out;
}

bool IsCodeLine(std::string_view line, std::string_view program) {
    return !line.empty() &&
           (line[0] == ' ' || line[0] == '\t' || line[0] == '#' || common::HasPrefix(line, std::string(program) + " "));
}

// "AUTOMATIC REFRESH:"
bool IsHeading(std::string_view line) {
    if (!common::HasSuffix(line, ":")) return false;
    for (char c : line)
        if (std::islower(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsListItem(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    return (i > 0 && common::HasPrefix(line.substr(i), ". ")) || common::HasPrefix(line, "- ");
}

// A help text as roff paragraphs: prose is refilled (numbered or dashed lines
// start on a line of their own), and indented lines, comments and command
// lines are kept as they are, indented.
std::string HelpParagraphs(std::string_view text, std::string_view program) {
    std::string out = ".PP\n";
    bool inCode = false;
    bool startOfParagraph = true;
    auto endCode = [&] {
        if (inCode) out += ".fi\n.RE\n";
        inCode = false;
    };
    for (const auto& raw : common::Split(text, "\n")) {
        const std::string& line = raw;
        if (common::TrimSpace(line).empty()) {
            endCode();
            if (!startOfParagraph) out += ".PP\n";
            startOfParagraph = true;
            continue;
        }
        if (IsCodeLine(line, program)) {
            if (!inCode) out += ".RS 4\n.nf\n";
            inCode = true;
            out += Escape(common::TrimSpace(line)) + "\n";
        } else {
            endCode();
            if (!startOfParagraph && IsListItem(line)) out += ".br\n";
            if (IsHeading(line)) {
                out += Bold(line) + "\n.br\n";
            } else {
                out += Escape(line) + "\n";
            }
        }
        startOfParagraph = false;
    }
    endCode();
    return out;
}

// An example block: every line kept as it is.
std::string CodeBlock(std::string_view text) {
    std::string out = ".PP\n.RS 4\n.nf\n";
    for (const auto& line : common::Split(common::TrimSpace(text), "\n"))
        out += common::TrimSpace(line).empty() ? ".sp\n" : Escape(line) + "\n";
    return out + ".fi\n.RE\n";
}

// Markdown paragraphs and "- " items (continued by indented lines).
std::string MarkdownToRoff(std::string_view markdown) {
    std::string out;
    std::string block;
    bool item = false;
    auto flush = [&] {
        if (!block.empty()) out += (item ? ".IP \\(bu 2\n" : ".PP\n") + EscapeMarkdown(block) + "\n";
        block.clear();
    };
    for (const auto& raw : common::Split(markdown, "\n")) {
        std::string_view line = common::TrimSpace(raw);
        if (line.empty()) {
            flush();
            item = false;
        } else if (common::HasPrefix(line, "- ")) {
            flush();
            item = true;
            block = std::string(line.substr(2));
        } else {
            block += block.empty() ? std::string(line) : " " + std::string(line);
        }
    }
    flush();
    return out;
}

std::string FlagHeading(const FlagDoc& f) {
    std::string s;
    if (f.shorthand) s += Bold(std::string("-") + f.shorthand) + ", ";
    s += Bold("--" + f.name);
    if (f.TakesValue()) s += " " + Italic(f.typeName);
    return s;
}

std::string FlagItems(const std::vector<FlagDoc>& flags) {
    std::string out;
    for (const auto& f : flags) {
        out += ".TP\n" + FlagHeading(f) + "\n" + Escape(f.usage);
        if (!f.defaultText.empty()) out += " (default " + Escape(f.defaultText) + ")";
        out += ".\n";
        if (!f.envName.empty()) out += "Also " + Bold(f.envName) + ".\n";
    }
    return out;
}

std::string Synopsis(const std::string& program, const CommandDoc& c) {
    std::string s = ".B " + Escape(program + " " + c.name) + "\n";
    std::string args = c.flags.empty() ? "" : "[\\fIoptions\\fR]";
    for (const auto& a : c.args) {
        std::string word = a;
        std::string open, close;
        if (common::HasPrefix(word, "[") && common::HasSuffix(word, "]")) {
            open = "[", close = "]", word = word.substr(1, word.size() - 2);
        } else if (common::HasPrefix(word, "<") && common::HasSuffix(word, ">")) {
            word = word.substr(1, word.size() - 2);
        }
        std::string dots;
        if (common::HasSuffix(word, "...")) dots = "...", word.resize(word.size() - 3);
        if (!args.empty()) args += ' ';
        args += open;
        args += Italic(word);
        args += dots;
        args += close;
    }
    return args.empty() ? s : s + args + "\n";
}

// Paragraphs a command's help does not have, after its help text.
constexpr const char* kDownloadCredentials =
    ".PP\n"
    "Credentials inside a \\fB\\-\\-url\\fR show in the process list until they are parsed; "
    "the environment keeps them out of it:\n"
    ".PP\n.RS 4\n.nf\n"
    "QUARN_URL='https://{user}:{token}@quarn.example.com/download/PRODUCT_ID/REPO_ID/PATH' quarn download\n"
    ".fi\n.RE\n"
    ".PP\n"
    "The structured form (\\fB\\-p\\fR, \\fB\\-r\\fR, \\fB\\-f\\fR) uses the credentials stored by "
    "\\fBlogin\\fR and needs none on the command line.\n";

std::string CommandNotes(const CommandDoc& c) {
    if (c.name == "download") return kDownloadCredentials;
    if (c.takesRecordedProducts)
        return ".PP\nThe arguments are product IDs that \\fBenable\\fR recorded on this host.\n";
    return "";
}

std::string CommandSection(const std::string& program, const CommandDoc& c) {
    std::string out = ".SS " + Escape(c.name) + "\n" + Synopsis(program, c);
    if (!c.aliases.empty()) {
        std::vector<std::string> names;
        names.reserve(c.aliases.size());
        for (const auto& a : c.aliases) names.push_back(Bold(a));
        out += ".PP\n" + std::string(names.size() == 1 ? "Alias: " : "Aliases: ") + common::Join(names, ", ") + ".\n";
    }
    if (!c.deprecated.empty()) out += ".PP\nDeprecated: " + Escape(c.deprecated) + ".\n";
    out += HelpParagraphs(c.longHelp, program);
    out += CommandNotes(c);
    if (!c.example.empty()) out += ".PP\nExamples:\n" + CodeBlock(c.example);
    if (!c.flags.empty()) out += ".PP\nOptions:\n.RS 4\n" + FlagItems(c.flags) + ".RE\n";
    return out;
}

// QUARN_ variables: each with the options (and their commands) it sets.
std::string EnvironmentItems(const DocTree& tree) {
    std::map<std::string, std::map<std::string, std::vector<std::string>>> uses;  // env -> flag -> commands
    for (const auto& f : tree.globalFlags)
        if (!f.envName.empty()) uses[f.envName]["--" + f.name].push_back("");
    for (const auto& c : tree.commands)
        for (const auto& f : c.flags) uses[f.envName]["--" + f.name].push_back(c.name);
    std::string out;
    for (const auto& [env, byFlag] : uses) {
        std::vector<std::string> parts;
        for (const auto& [flag, commands] : byFlag) {
            std::vector<std::string> names;
            for (const auto& c : commands)
                if (!c.empty()) names.push_back(Bold(c));
            parts.push_back(Bold(flag) + (names.empty() ? " (every command)" : " of " + common::Join(names, ", ")));
        }
        out += ".TP\n" + Bold(env) + "\n" + common::Join(parts, "; ") + ".\n";
    }
    return out;
}

constexpr const char* kEnvironmentIntro =
    "Every option can also be set through an environment variable: QUARN_ followed by\n"
    "the option's long name in capitals, with _ for \\-.\n"
    "An option given on the command line wins; a variable set to the empty text counts as unset.\n"
    "A list option takes the whole value as one element (it is not split at commas).\n"
    "A value the option rejects ends the command before it runs.\n";

constexpr const char* kEnvironmentOther =
    ".PP\n"
    "\\fBQUARN_DEBUG\\fR is read after the debug trace has been set up: it does not turn the trace on.\n"
    ".TP\n"
    "\\fBHTTPS_PROXY\\fR, \\fBHTTP_PROXY\\fR, \\fBhttps_proxy\\fR, \\fBhttp_proxy\\fR\n"
    "The proxy for https:// and for http:// servers.\n"
    ".TP\n"
    "\\fBNO_PROXY\\fR, \\fBno_proxy\\fR\n"
    "Hosts reached without the proxy, separated by commas.\n"
    ".TP\n"
    "\\fBSSL_CERT_FILE\\fR, \\fBSSL_CERT_DIR\\fR\n"
    "A CA bundle, or a hashed folder of CA certificates, used in place of the system's trusted roots.\n"
    ".TP\n"
    "\\fBNO_COLOR\\fR\n"
    "When set, \\fBlist\\fR prints its table without colour.\n"
    ".TP\n"
    "\\fBQUARN_TEXTFILE_DIR\\fR\n"
    "A directory that node_exporter's textfile collector reads: the commands that write the status record also\n"
    "write \\fIquarn.prom\\fR there (see FILES).\n"
    ".PP\n"
    "The refresh timer's service reads these from \\fI/etc/sysconfig/quarn\\fR.\n";

constexpr const char* kFiles =
    ".TP\n"
    ".I /root/.quarn/client.yaml\n"
    "The server, the credentials (the token in clear: the file is owner-only) and the enabled products\n"
    "with the options they were enabled with.\n"
    ".TP\n"
    ".I /root/.quarn/client.yaml.lock\n"
    "The lock that commands changing the host hold while they change \\fIclient.yaml\\fR or a repository file;\n"
    "it holds the process ID of its holder.\n"
    ".TP\n"
    ".I /etc/yum.repos.d/quarn\\-PRODUCT_ID.repo\n"
    "The DNF repository file of an enabled product; owner-only, as it holds the token for DNF.\n"
    ".TP\n"
    ".I /etc/yum.repos.d/quarn.repo\n"
    "Written by older versions; its repositories would duplicate the current ones, so every command warns while it "
    "exists.\n"
    ".TP\n"
    ".I /opt/quarn/tmp/\n"
    "Post\\-enable scripts, saved before they are offered; never removed by the client.\n"
    ".TP\n"
    ".I /var/lib/quarn/status.json\n"
    "The status record (version 1), replaced by every \\fBlogin\\fR, \\fBenable\\fR, \\fBdnf\\fR, \\fBdisable\\fR\n"
    "and \\fBrefresh\\fR, successful or not: the client's version, the server (without credentials), the last\n"
    "command, the last refresh attempt with the time of the last fully successful one, and per enabled product\n"
    "its last attempt, last success, result and, for a failure, its class (not_found, auth, proxy, tls, network,\n"
    "server, local) and message. Times are RFC 3339 in UTC; null when never known. Readable by all; no secret\n"
    "is in it. A record that cannot be written never fails the command (\\fB\\-\\-debug\\fR says why).\n"
    ".TP\n"
    ".I $QUARN_TEXTFILE_DIR/quarn.prom\n"
    "The same as gauges in the Prometheus text format: quarn_refresh_last_attempt_timestamp_seconds,\n"
    "quarn_refresh_last_success_timestamp_seconds, quarn_refresh_success, quarn_products_enabled,\n"
    "quarn_product_refresh_success, quarn_product_last_success_timestamp_seconds, quarn_product_error and\n"
    "quarn_info. An alert rule: \\fBquarn_refresh_success == 0 or time() \\- "
    "quarn_refresh_last_success_timestamp_seconds > 8*86400\\fR.\n"
    ".TP\n"
    ".I /etc/sysconfig/quarn\n"
    "Environment of the refresh service: proxy, CA, QUARN_ settings and QUARN_TEXTFILE_DIR.\n"
    ".TP\n"
    "\\fIquarn\\-refresh.timer\\fR, \\fIquarn\\-refresh.service\\fR\n"
    "The systemd units that run \\fBquarn refresh\\fR every 7 days, spread over a day.\n";

constexpr const char* kExitStatus =
    ".TP\n"
    ".B 0\n"
    "Success.\n"
    ".TP\n"
    ".B 255\n"
    "Failure: one line \\fBERROR:\\fR and the reason on standard error (a bare \\fBquarn\\fR prints its usage "
    "instead).\n";

constexpr const char* kExamples =
    "Log in without showing the token in the process list, then enable a product:\n"
    ".PP\n.RS 4\n.nf\n"
    "QUARN_USER=alice QUARN_TOKEN=... quarn login \\-\\-server https://quarn.example.com\n"
    "quarn list\n"
    "quarn list PRODUCT_ID\n"
    "quarn enable PRODUCT_ID \\-\\-repo base\n"
    ".fi\n.RE\n"
    ".PP\n"
    "Regenerate the repository files now, and see when the timer does it next:\n"
    ".PP\n.RS 4\n.nf\n"
    "quarn refresh\n"
    "systemctl list\\-timers quarn\\-refresh.timer\n"
    ".fi\n.RE\n"
    ".PP\n"
    "Fetch one file of a repository with 8 parallel ranges, and upload one:\n"
    ".PP\n.RS 4\n.nf\n"
    "quarn download \\-p PRODUCT_ID \\-r REPO_ID \\-f Packages/h/hello\\-1.0.x86_64.rpm \\-c 8\n"
    "quarn upload ./hello\\-1.0.x86_64.rpm PRODUCT_ID REPO_ID Packages/h/hello\\-1.0.x86_64.rpm\n"
    ".fi\n.RE\n";

constexpr const char* kSeeAlso = ".BR dnf (8),\n.BR dnf.conf (5),\n.BR systemctl (1),\n.BR systemd.timer (5)\n";

}  // namespace

std::string MarkdownSection(std::string_view markdown, std::string_view title) {
    const std::string heading = "## " + std::string(title);
    std::string out;
    bool in = false;
    for (const auto& line : common::Split(markdown, "\n")) {
        if (common::HasPrefix(line, "## ") || common::HasPrefix(line, "# ")) {
            if (in) break;
            in = common::TrimSpace(line) == heading;
            continue;
        }
        if (in) out += line + "\n";
    }
    return std::string(common::TrimSpace(out));
}

std::string ManPage(const DocTree& tree, std::string_view limits) {
    const std::string& p = tree.program;
    std::string out;
    out += ".\\\" Generated by tools/docgen from the program's command tree; do not edit.\n";
    out += ".TH " + common::ToUpper(p) + " " + kSection + " \"\" \"" + Escape(p + " " + tree.version) +
           "\" \"System Administration Commands\"\n";
    out += ".nh\n.ad l\n";
    out += ".SH NAME\n" + Escape(p) + " \\- " + kWhatIs + "\n";
    out += ".SH SYNOPSIS\n.B " + Escape(p) +
           "\n[\\fIglobal options\\fR] \\fIcommand\\fR [\\fIoptions\\fR] [\\fIarguments\\fR]\n";
    out += ".SH DESCRIPTION\n" + HelpParagraphs(tree.longHelp, p);
    out +=
        ".PP\nThe client keeps its state below \\fI/root\\fR and \\fI/etc\\fR and is run as root; "
        "\\fBlogin\\fR and \\fBnoauth\\-login\\fR refuse to run as another user.\n";
    out += ".SH GLOBAL OPTIONS\n" + FlagItems(tree.globalFlags);
    out += ".SH COMMANDS\n";
    for (const auto& c : tree.commands) out += CommandSection(p, c);
    out += ".SH ENVIRONMENT\n" + std::string(kEnvironmentIntro) + EnvironmentItems(tree) + kEnvironmentOther;
    out += ".SH FILES\n" + std::string(kFiles);
    out += ".SH EXIT STATUS\n" + std::string(kExitStatus);
    out += ".SH LIMITS\n" + MarkdownToRoff(limits);
    out += ".SH EXAMPLES\n" + std::string(kExamples);
    out += ".SH SEE ALSO\n" + std::string(kSeeAlso);
    return out;
}

}  // namespace docgen

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include "clientconfig/clientconfig.hpp"
#include "clientconfig/two_products.hpp"
#include "common/strings.hpp"
#include "testutil/tempdir.hpp"
#include "text/escape.hpp"

namespace {

using clientconfig::ClientConfig;
using clientconfig::EnableOptions;
using clientconfigtest::kTwoProductsYaml;
using clientconfigtest::TwoProducts;
using testutil::TempDir;
using testutil::WriteFile;

bool SameOptions(const EnableOptions& a, const EnableOptions& b) {
    return a.Provider == b.Provider && a.ProductIDs == b.ProductIDs && a.OSInfo == b.OSInfo && a.RepoIDs == b.RepoIDs &&
           a.ServerOpts == b.ServerOpts;
}

void ExpectSame(const ClientConfig& got, const ClientConfig& want) {
    EXPECT_EQ(got.UserName, want.UserName);
    EXPECT_EQ(got.UserToken, want.UserToken);
    EXPECT_EQ(got.Organization, want.Organization);
    EXPECT_EQ(got.OrgToken, want.OrgToken);
    EXPECT_EQ(got.Server, want.Server);
    ASSERT_EQ(got.EnabledProducts.size(), want.EnabledProducts.size());
    for (auto g = got.EnabledProducts.begin(), w = want.EnabledProducts.begin(); g != got.EnabledProducts.end();
         ++g, ++w) {
        EXPECT_EQ(g->first, w->first);
        EXPECT_TRUE(SameOptions(g->second, w->second)) << "product " << text::Quote(g->first);
    }
}

common::Result<ClientConfig> LoadText(const TempDir& dir, const std::string& text) {
    WriteFile(dir / "client.yaml", text);
    return clientconfig::LoadConfigFromFile(dir / "client.yaml");
}

// ---- layout ------------------------------------------------------------------

TEST(ClientConfigLayout, FullRecordByteForByte) {
    ClientConfig cfg = TwoProducts();
    cfg.EnabledProducts["prod-2"].ProductIDs = {repofile::ProductID::Check("never").value(),
                                                repofile::ProductID::Check("written").value()};
    EXPECT_EQ(clientconfig::Encode(cfg), kTwoProductsYaml);
}

TEST(ClientConfigLayout, EmptyRecord) {
    EXPECT_EQ(clientconfig::Encode(ClientConfig{}),
              "userName: \"\"\n"
              "userToken: \"\"\n"
              "organization: \"\"\n"
              "orgToken: \"\"\n"
              "server: \"\"\n"
              "enabled: {}\n");
}

TEST(ClientConfigLayout, ProductWithoutListsOrValues) {
    ClientConfig cfg;
    cfg.Server = "https://s";
    cfg.EnabledProducts["p"];
    EXPECT_EQ(clientconfig::Encode(cfg),
              "userName: \"\"\n"
              "userToken: \"\"\n"
              "organization: \"\"\n"
              "orgToken: \"\"\n"
              "server: https://s\n"
              "enabled:\n"
              "  p:\n"
              "    provider: \"\"\n"
              "    osInfo:\n"
              "      osID: \"\"\n"
              "      osVersion: \"\"\n"
              "      arch: \"\"\n");
}

TEST(ClientConfigLayout, LoadAndStoreGiveTheSameFile) {
    TempDir dir;
    auto cfg = LoadText(dir, kTwoProductsYaml);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    ExpectSame(*cfg, TwoProducts());
    EXPECT_TRUE(cfg->EnabledProducts.at("prod-10").ProductIDs.empty());
    EXPECT_EQ(clientconfig::Encode(*cfg), kTwoProductsYaml);
}

// ---- how single texts are written ------------------------------------------------

struct QuotingCase {
    std::string text;
    std::string written;  // what follows "server:" in the file
};

const QuotingCase kQuoting[] = {
    // Plain wherever it reads back as the same text.
    {"plain", " plain\n"},
    {"https://quarn.example.com/a?b=c#frag", " https://quarn.example.com/a?b=c#frag\n"},
    {"9.4.1", " 9.4.1\n"},
    {"v9.4", " v9.4\n"},
    {"1e", " 1e\n"},
    {"0x", " 0x\n"},
    {"2001-12", " 2001-12\n"},
    {"yesterday", " yesterday\n"},
    {"nullable", " nullable\n"},
    {"-foo", " -foo\n"},
    {":foo", " :foo\n"},
    {"?foo", " ?foo\n"},
    {"a:b", " a:b\n"},
    {"a#b", " a#b\n"},
    {"a,b[c]{d}", " a,b[c]{d}\n"},
    {"it's \"fine\"", " it's \"fine\"\n"},
    {"key=value", " key=value\n"},
    {"h\xc3\xa9llo w\xc3\xb6rld", " h\xc3\xa9llo w\xc3\xb6rld\n"},
    {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80",
     " \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80\n"},
    {"a\xc2\xa0"
     "b",
     " a\xc2\xa0"
     "b\n"},
    // Double quotes: empty, or a plain form that reads as null, bool, number or time.
    {"", " \"\"\n"},
    {"~", " \"~\"\n"},
    {"null", " \"null\"\n"},
    {"Null", " \"Null\"\n"},
    {"NULL", " \"NULL\"\n"},
    {"true", " \"true\"\n"},
    {"False", " \"False\"\n"},
    {"TRUE", " \"TRUE\"\n"},
    {"yes", " \"yes\"\n"},
    {"No", " \"No\"\n"},
    {"on", " \"on\"\n"},
    {"OFF", " \"OFF\"\n"},
    {"y", " \"y\"\n"},
    {"N", " \"N\"\n"},
    {"8", " \"8\"\n"},
    {"-12", " \"-12\"\n"},
    {"+7", " \"+7\"\n"},
    {"017", " \"017\"\n"},
    {"1_000", " \"1_000\"\n"},
    {"0x1F", " \"0x1F\"\n"},
    {"0o17", " \"0o17\"\n"},
    {"0b1010", " \"0b1010\"\n"},
    {"9.4", " \"9.4\"\n"},
    {".5", " \".5\"\n"},
    {"1.", " \"1.\"\n"},
    {"1e3", " \"1e3\"\n"},
    {"+1.5E-3", " \"+1.5E-3\"\n"},
    {".inf", " \".inf\"\n"},
    {"-.Inf", " \"-.Inf\"\n"},
    {".NaN", " \".NaN\"\n"},
    {"1:30", " \"1:30\"\n"},
    {"2001-12-14", " \"2001-12-14\"\n"},
    {"2001-12-14T21:59:43Z", " \"2001-12-14T21:59:43Z\"\n"},
    {"2001-12-14 21:59:43.10 -5", " \"2001-12-14 21:59:43.10 -5\"\n"},
    {"<<", " \"<<\"\n"},
    // Single quotes: printable, but not allowed plain.
    {" lead", " ' lead'\n"},
    {"trail ", " 'trail '\n"},
    {"   ", " '   '\n"},
    {"-", " '-'\n"},
    {"- item", " '- item'\n"},
    {"?", " '?'\n"},
    {": x", " ': x'\n"},
    {"a: b", " 'a: b'\n"},
    {"a #b", " 'a #b'\n"},
    {"ends:", " 'ends:'\n"},
    {"#hash", " '#hash'\n"},
    {"&anchor", " '&anchor'\n"},
    {"*alias", " '*alias'\n"},
    {"!tag", " '!tag'\n"},
    {"|pipe", " '|pipe'\n"},
    {">fold", " '>fold'\n"},
    {"%pct", " '%pct'\n"},
    {"@at", " '@at'\n"},
    {"`tick", " '`tick'\n"},
    {",comma", " ',comma'\n"},
    {"[list]", " '[list]'\n"},
    {"{map}", " '{map}'\n"},
    {"'quoted'", " '''quoted'''\n"},
    {"\"dq\"", " '\"dq\"'\n"},
    {"---", " '---'\n"},
    {"...more", " '...more'\n"},
    {"it's: here", " 'it''s: here'\n"},
    // Double quotes with escapes: characters that cannot appear as they are.
    {"a\tb", " \"a\\tb\"\n"},
    {std::string("nul\0", 4), " \"nul\\0\"\n"},
    {"bell\a\b\v\f", " \"bell\\a\\b\\v\\f\"\n"},
    {"\x1b[0m", " \"\\e[0m\"\n"},
    {"del\x7f", " \"del\\x7F\"\n"},
    {"\x01", " \"\\x01\"\n"},
    {"nel\xc2\x85", " \"nel\\x85\"\n"},
    {"ls\xe2\x80\xa8", " \"ls\\u2028\"\n"},
    {"\xef\xbb\xbf"
     "bom",
     " \"\\uFEFFbom\"\n"},
    {"cr\r", " \"cr\\r\"\n"},
    {"two\r\nlines", " \"two\\r\\nlines\"\n"},
    {"tab\tand \"q\" \\ \nnl", " \"tab\\tand \\\"q\\\" \\\\ \\nnl\"\n"},
    // Bytes that are not UTF-8 cannot be escaped in YAML text: base64.
    {"\xff\xfe", " !!binary //4=\n"},
    {"ok\xc3", " !!binary b2vD\n"},
    // Literal blocks for line breaks, with the chomping that keeps them exact.
    {"a\nb", " |-\n  a\n  b\n"},
    {"a\nb\n", " |\n  a\n  b\n"},
    {"a\n\n", " |+\n  a\n\n"},
    {"\n", " |+\n\n"},
    {"\n\n", " |+\n\n\n"},
    {"x\n\ny", " |-\n  x\n\n  y\n"},
    {" lead\nx", " |2-\n   lead\n  x\n"},
    {"\n  indented\n", " |2\n\n    indented\n"},
    {"   \nafter blanks", " |2-\n     \n  after blanks\n"},
    {"trailing  \nspaces ", " |-\n  trailing  \n  spaces \n"},
    {"# not a comment\n- not a list\nkey: value", " |-\n  # not a comment\n  - not a list\n  key: value\n"},
    {"'single'\n\"double\"", " |-\n  'single'\n  \"double\"\n"},
    {"true\n9.4", " |-\n  true\n  9.4\n"},
};

TEST(ClientConfigQuoting, EachTextWrittenInItsStyle) {
    for (const auto& c : kQuoting) {
        ClientConfig cfg;
        cfg.Server = c.text;
        const std::string out = clientconfig::Encode(cfg);
        const std::string head = "orgToken: \"\"\nserver:";
        auto pos = out.find(head);
        ASSERT_NE(pos, std::string::npos);
        auto end = out.find("enabled: {}\n");
        EXPECT_EQ(out.substr(pos + head.size(), end - pos - head.size()), c.written) << "text " << text::Quote(c.text);
    }
}

// Every text in every place: values, list items, nested values and keys.
TEST(ClientConfigQuoting, EveryTextReadsBackExactly) {
    TempDir dir;
    ClientConfig cfg;
    for (const auto& c : kQuoting) {
        auto& p = cfg.EnabledProducts[c.text];
        p.Provider = c.text;
        p.OSInfo = {c.text, c.text, c.text};
        p.RepoIDs = {c.text, "x"};
        p.ServerOpts = {"y", c.text};
    }
    cfg.EnabledProducts[std::string(2000, 'k')].Provider = "long key";
    cfg.EnabledProducts["multi\nline key"].Provider = "m";
    for (const auto& c : kQuoting) {
        cfg.UserName = cfg.UserToken = cfg.Organization = cfg.OrgToken = cfg.Server = c.text;
        auto got = LoadText(dir, clientconfig::Encode(cfg));
        ASSERT_TRUE(got) << text::Quote(c.text) << ": " << got.error().Message();
        SCOPED_TRACE(text::Quote(c.text));
        ExpectSame(*got, cfg);
    }
}

TEST(ClientConfigQuoting, KeysStayOnOneLine) {
    ClientConfig cfg;
    cfg.EnabledProducts["9.4"];
    cfg.EnabledProducts["a: b"];
    cfg.EnabledProducts["two\nlines"];
    const std::string out = clientconfig::Encode(cfg);
    EXPECT_NE(out.find("\n  \"9.4\":\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  'a: b':\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  \"two\\nlines\":\n"), std::string::npos) << out;

    // A key too long for the one-line form takes the explicit form.
    ClientConfig longKey;
    const std::string id(1100, 'p');
    longKey.EnabledProducts[id];
    EXPECT_NE(clientconfig::Encode(longKey).find("enabled:\n  ? " + id + "\n  :\n    provider: \"\"\n"),
              std::string::npos);
}

// ---- reading -------------------------------------------------------------------------

TEST(ClientConfigLoad, MissingFileIsEmptyRecord) {
    TempDir dir;
    auto cfg = clientconfig::LoadConfigFromFile(dir / "nope.yaml");
    ASSERT_TRUE(cfg) << cfg.error().Message();
    ExpectSame(*cfg, ClientConfig{});
}

TEST(ClientConfigLoad, EmptyOrNullDocumentIsEmptyRecord) {
    TempDir dir;
    for (const char* text : {"", "\n\n", "~\n", "null", "# only a comment\n", "---\n", "--- ~\n...\n"}) {
        auto cfg = LoadText(dir, text);
        ASSERT_TRUE(cfg) << text::Quote(text) << ": " << cfg.error().Message();
        ExpectSame(*cfg, ClientConfig{});
    }
}

TEST(ClientConfigLoad, LenientReading) {
    TempDir dir;
    auto cfg = LoadText(dir,
                        "server: https://s\n"
                        "extra: [1, 2]\n"
                        "orgToken: ot-1\n"
                        "enabled:\n"
                        "  p1:\n"
                        "    unknown: {a: b}\n"
                        "    productIDs: [x, y]\n"
                        "    provider: prov\n"
                        "  p2:\n"
                        "  p3: ~\n"
                        "organization: org-1\n"
                        "userName: bob\n"
                        "userToken:\n");
    ASSERT_TRUE(cfg) << cfg.error().Message();
    ClientConfig want;
    want.Server = "https://s";
    want.OrgToken = "ot-1";
    want.Organization = "org-1";
    want.UserName = "bob";
    want.EnabledProducts["p1"].Provider = "prov";
    want.EnabledProducts["p2"];
    want.EnabledProducts["p3"];
    ExpectSame(*cfg, want);
    // Stored again, the unknown keys are gone and the known ones in order.
    EXPECT_EQ(clientconfig::Encode(*cfg),
              "userName: bob\n"
              "userToken: \"\"\n"
              "organization: org-1\n"
              "orgToken: ot-1\n"
              "server: https://s\n"
              "enabled:\n"
              "  p1:\n"
              "    provider: prov\n"
              "    osInfo:\n"
              "      osID: \"\"\n"
              "      osVersion: \"\"\n"
              "      arch: \"\"\n"
              "  p2:\n"
              "    provider: \"\"\n"
              "    osInfo:\n"
              "      osID: \"\"\n"
              "      osVersion: \"\"\n"
              "      arch: \"\"\n"
              "  p3:\n"
              "    provider: \"\"\n"
              "    osInfo:\n"
              "      osID: \"\"\n"
              "      osVersion: \"\"\n"
              "      arch: \"\"\n");
}

TEST(ClientConfigLoad, UnquotedScalarsReadAsText) {
    TempDir dir;
    auto cfg = LoadText(dir,
                        "userName: true\n"
                        "userToken: 0x1F\n"
                        "server: ~\n"
                        "enabled:\n"
                        "  10:\n"
                        "    osInfo: {osID: rhel, osVersion: 9.4, arch: null}\n"
                        "    repoIDs: [1, ~, 'b']\n");
    ASSERT_TRUE(cfg) << cfg.error().Message();
    EXPECT_EQ(cfg->UserName, "true");
    EXPECT_EQ(cfg->UserToken, "0x1F");
    EXPECT_EQ(cfg->Server, "");
    const auto& p = cfg->EnabledProducts.at("10");
    EXPECT_EQ(p.OSInfo.OSVersion, "9.4");
    EXPECT_EQ(p.OSInfo.Arch, "");
    EXPECT_EQ(p.RepoIDs, (std::vector<std::string>{"1", "", "b"}));
}

TEST(ClientConfigLoad, MalformedOrWrongKindIsReaderError) {
    struct Case {
        const char* text;
        std::string want;
    };
    const Case cases[] = {
        {"userName: [unclosed\n", "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
        {"a: b\n c: d\n", "yaml-cpp: error at line 2, column 3: illegal map value"},
        {"- just\n- a list\n", "yaml: error at line 1, column 1: document: expected a mapping, found a list"},
        {"plain text\n", "yaml: error at line 1, column 1: document: expected a mapping, found a text"},
        {"userName:\n  a: b\n", "yaml: error at line 2, column 3: userName: expected a text, found a mapping"},
        {"server: [a]\n", "yaml: error at line 1, column 9: server: expected a text, found a list"},
        {"enabled: abc\n", "yaml: error at line 1, column 10: enabled: expected a mapping, found a text"},
        {"enabled:\n  p:\n    repoIDs: base\n",
         "yaml: error at line 3, column 14: enabled.p.repoIDs: expected a list, found a text"},
        {"enabled:\n  p:\n    serverOpts:\n      - {a: b}\n",
         "yaml: error at line 4, column 9: enabled.p.serverOpts: expected a text, found a mapping"},
        {"enabled:\n  p:\n    osInfo: [x]\n",
         "yaml: error at line 3, column 13: enabled.p.osInfo: expected a mapping, found a list"},
        {"enabled:\n  [x]: {}\n", "yaml: error at line 2, column 3: enabled key: expected a text, found a list"},
        {"server: a\nserver: b\n", "yaml: error at line 2, column 1: mapping key \"server\" already defined"},
        {"enabled:\n  p: {}\n  p: {}\n", "yaml: error at line 3, column 3: mapping key \"p\" already defined"},
        {"server: !!binary no*base64\n", "yaml: error at line 1, column 9: server: invalid base64 in a !!binary text"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto cfg = LoadText(dir, c.text);
        ASSERT_FALSE(cfg) << text::Quote(c.text);
        EXPECT_EQ(cfg.error().Message(), c.want) << text::Quote(c.text);
        // The text reader, without the file, says the same.
        auto parsed = clientconfig::ParseConfig(c.text);
        ASSERT_FALSE(parsed) << text::Quote(c.text);
        EXPECT_EQ(parsed.error().Message(), c.want) << text::Quote(c.text);
    }
}

TEST(ClientConfigLoad, UnreadableFile) {
    TempDir dir;
    auto cfg = clientconfig::LoadConfigFromFile(dir.path());
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().Message(), "failed to open config: read " + dir.path() + ": is a directory");

    if (::geteuid() != 0) {  // root reads any file
        WriteFile(dir / "locked.yaml", "server: x\n");
        ::chmod((dir / "locked.yaml").c_str(), 0);
        cfg = clientconfig::LoadConfigFromFile(dir / "locked.yaml");
        ASSERT_FALSE(cfg);
        EXPECT_EQ(cfg.error().Message(),
                  "failed to open config: open " + (dir / "locked.yaml") + ": permission denied");
    }
}

// ---- product order ------------------------------------------------------------------

TEST(ClientConfigNaturalLess, OrdersDigitRunsByValue) {
    const std::vector<std::string> want = {
        "",
        "-x",
        "1",
        "2",
        "10",
        "a",
        "prod-1",
        "prod-2",
        "prod-9a",
        "prod-10",
        "prod-10a",
        "prod-10b",
        "prod-11",
        "v1.9",
        "v1.10",
        "x99999999999999999999999",
        "x000100000000000000000000000",
        "x100000000000000000000000",
        "x100000000000000000000000y",
    };
    std::vector<std::string> got(want.rbegin(), want.rend());
    std::sort(got.begin(), got.end(), clientconfig::NaturalLess{});
    EXPECT_EQ(got, want);

    // A strict order: never both ways, and transitive over the whole set.
    clientconfig::NaturalLess less;
    for (const auto& a : want)
        for (const auto& b : want) {
            EXPECT_FALSE(less(a, b) && less(b, a)) << a << " " << b;
            for (const auto& c : want)
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << a << " " << b << " " << c;
                }
        }
}

TEST(ClientConfigNaturalLess, LeadingZerosKeepIDsApart) {
    ClientConfig cfg;
    cfg.EnabledProducts["p-01"].Provider = "a";
    cfg.EnabledProducts["p-1"].Provider = "b";
    ASSERT_EQ(cfg.EnabledProducts.size(), 2u);
    EXPECT_EQ(cfg.EnabledProducts.at("p-1").Provider, "b");
}

}  // namespace

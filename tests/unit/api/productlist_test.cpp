// The product list read from the whole body must give what the tree gives:
// the same records written out byte for byte, and the same error, whichever
// parser reads the body.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/api.hpp"
#include "api/productlist.hpp"
#include "jsonread/jsonread.hpp"

namespace {

// The tree's answer: the JSON output, or the error text. A table's list
// keeps only IDs and names: the same records without tags and repositories.
std::string ByTree(const std::string& text, api::ListFields fields = api::ListFields::All) {
    auto j = jsonread::DecodeFirstValue(text);
    if (!j) return "error: " + j.error().Message();
    std::vector<api::V1ListProductsResponse> products;
    if (auto st = api::FromJSON(*j, products); !st) return "error: " + st.error().Message();
    auto arr = nlohmann::ordered_json::array();
    for (auto& p : products) {
        if (fields == api::ListFields::IDAndName) {
            p.Tags.clear();
            p.Repositories.reset();
        }
        arr.push_back(api::ToJSON(p));
    }
    return api::MarshalIndent(arr) + "\n";
}

std::string Written(const api::ProductList& list, const common::Status& st) {
    if (!st) return "error: " + st.error().Message();
    std::string out;
    auto w = api::WriteProductListJSON(
        list,
        [&](std::string_view s) {
            out.append(s);
            return common::Ok();
        },
        7);  // small pieces: the writer's joins show
    EXPECT_TRUE(w);
    return out;
}

// The reader fed the text whole (piece 0) or in pieces of `piece` bytes, as
// a transfer hands it on.
std::string ByList(const std::string& text, size_t batch = api::kProductBatchBytes, size_t piece = 0,
                   api::ListFields fields = api::ListFields::All) {
    api::ProductList list(fields);
    api::ProductListReader reader(list, batch);
    reader.Start(text.size());
    const size_t step = piece == 0 ? std::max<size_t>(text.size(), 1) : piece;
    for (size_t at = 0; at < text.size(); at += step) reader.Feed(std::string_view(text).substr(at, step));
    return Written(list, reader.Finish());
}

const std::string kDeep = std::string(200000, '[') + std::string(200000, ']');

const char* const kTexts[] = {
    // shapes of the whole answer
    "",
    "   ",
    "null",
    "[]",
    "{}",
    "\"x\"",
    "5",
    "true",
    "[null]",
    "[{}]",
    "[1]",
    "[[]]",
    "[\"s\"]",
    R"( [ {"id" : "p1" } ] trailing)",
    R"([{"id":"a"}] [{"id":"b"}])",
    "\xef\xbb\xbf[{\"id\":\"bom\"}]",
    // members: exact beats folded, the least folded name wins, a repeated name keeps its last value
    R"([{"ID":"a","Id":"b"}])",
    R"([{"Id":"b","ID":"a"}])",
    R"([{"id":"x","ID":"y"}])",
    R"([{"id":5,"id":"x"}])",
    R"([{"id":"x","id":5}])",
    R"([{"id":null,"ID":"a"}])",
    R"([{"ID":null,"iD":"q"}])",
    R"([{"iD":"q","ID":null}])",
    R"([{"NAME":"n","Name":"m","name":null}])",
    R"([{"id":"a","name":"b","repositories":["x"],"extra":{"id":5,"x":[1,{"id":[]}]}}])",
    R"([{"tags":{"a":"1"},"TAGS":5,"name":"m","Name":"n"}])",
    R"([{"\u0069d":"escaped","ids":5,"nam":[],"repositories":["a"],"repositories":["b"]}])",
    R"([{"id":"plain","name":"n","tags":{"a":"1","b":"2"},"repositories":["r"]},{"id":"x","tags":{"b":"2","a":"1"}}])",
    // tags: sorted, last value of a key, null as "", the first wrong value in key order
    R"([{"id":"p","tags":{"b":"2","a":"1","a":"3"}}])",
    R"([{"id":"p","tags":{"ab":"1","aa":"2"}},{"id":"q","tags":{"aa":"1","ab":"2","ab":"3"}}])",
    R"([{"id":"p","tags":{"":"0","a":"1","a\u0000":"2"}},{"id":"q","tags":{"a":"1","":"0"}}])",
    R"([{"id":"p","tags":{"z":"1","\u00e9":"2"}},{"id":"q","tags":{"\u00e9":"2","z":"1"}}])",
    R"([{"tags":{"a":1,"a":"x"}}])",
    R"([{"tags":{"b":1,"a":true}}])",
    R"([{"tags":{"k":null,"j":{"deep":[1]}}}])",
    R"([{"tags":5}])",
    R"([{"tags":[]}])",
    R"([{"tags":{}}])",
    R"([{"TAGS":{"k":"v"},"Tags":5}])",
    R"([{"tags":{"a":"1"},"tags":null}])",
    // repositories: null items as "", null and missing lists, the first wrong item
    R"([{"repositories":["r",null]}])",
    R"([{"repositories":[1,"a",{}]}])",
    R"([{"repositories":["a",[]]}])",
    R"([{"repositories":{"a":1}}])",
    R"([{"repositories":[]}])",
    R"([{"Repositories":["x"],"repositories":null}])",
    // wrong types in field order, and in later elements
    R"([{"name":["x"], "id": {"a":[1,2]}}])",
    R"([{"id":"a"}, 3])",
    R"([{"id":"a"}, {"repositories":"r"}])",
    R"([{"id":true}])",
    R"([{"id":1.5}])",
    R"([{"id":-3}])",
    R"([{"id":18446744073709551615}])",
    R"([{"id":18446744073709551616}])",
    R"([{"id":"big","n":-9223372036854775809}])",
    // broken JSON wins over a wrong type before it
    R"([{"id":5}, {"id": )",
    R"([{"id":5}, x])",
    "[{\"id\":\"a\"",
    "{\"a\":[1,2,",
    "nul",
    "[1.5e400]",
    "[{\"id\":\"\xff\"}]",
    R"([{"id":"\ud800"}])",
    R"([{"id":"\udc00"}])",
    R"([{"id":"\ud83d\ude00 \u0000"}])",
    "[{\"id\":\"a\x01\"}]",
    // text that needs escaping on the way out
    R"([{"id":"<&>\u2028\u0001\u007f\"\\\/ é 日","name":"a\nb\tc\u001b[31m","tags":{"<k>":"&"}}])",
    R"([{"ι":"x","\u0130D":"turkish"}])",
};

TEST(ProductListReader, AgreesWithTheTreeReader) {
    std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
    texts.push_back(kDeep);
    texts.push_back(std::string(100000, '['));
    texts.push_back("[" + std::string(100000, '{'));
    texts.push_back(R"([{"id":"deep","x":)" + std::string(2000, '[') + std::string(2000, ']') + "}]");
    texts.push_back(std::string("[{\"id\":\"nul\"}]\0", 15));
    for (const auto& text : texts) {
        EXPECT_EQ(ByList(text), ByTree(text)) << "text: " << text.substr(0, 80);
        constexpr auto kTable = api::ListFields::IDAndName;
        EXPECT_EQ(ByList(text, api::kProductBatchBytes, 0, kTable), ByTree(text, kTable))
            << "for a table, text: " << text.substr(0, 80);
    }
}

// A list larger than one parse: its cuts between elements must hide nothing
// (brackets, commas and quotes inside strings, text inside strings that looks
// like the place between two products, a trailing comma after a cut, a wrong
// type in one part and broken JSON or another wrong type in a later one),
// whether a batch holds one element or many.
TEST(ProductListReader, AgreesWithTheTreeReaderAcrossParts) {
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += R"({"id":"p)" + std::to_string(i) + R"(","name":"a\\\"],{\\","tags":{"k":"]}"}},)" + "\n" +
                R"({"id":"q","name":"}, {\"id\":\"fake\"}, {","repositories":["},{"]} , )";
    // The last two end with an integer beyond 64 bits, which only the tree
    // takes, before a wrong element: a wrong type before them still comes first.
    const std::string ends[] = {"{}]",
                                "]",
                                "{}, ]",
                                "{}] trailing",
                                "{\"id\":5}]",
                                "{}, x]",
                                "{}",
                                "{}}",
                                "{}]]",
                                R"({"n":18446744073709551616}, "s"])",
                                R"([18446744073709551616], 5])"};
    for (const auto& start : {std::string("[{\"id\":5},"), std::string("[")}) {
        for (const auto& end : ends) {
            const std::string text = start + many + end;
            const std::string want = ByTree(text);
            for (const size_t batch : {size_t{1}, size_t{100}, size_t{4096}, api::kProductBatchBytes}) {
                for (const size_t piece : {size_t{0}, size_t{7}, size_t{5000}})
                    EXPECT_EQ(ByList(text, batch, piece), want)
                        << batch << "/" << piece << ": " << start << "..." << end;
            }
        }
    }
}

// Text read and dropped before a broken part: the error still names the
// body's line and column and quotes the parser's "last read" text, which
// starts at the last string or number and so reaches back into what was
// dropped (through brackets, literals and keys), or from the body's start
// when there is none.
TEST(ProductListReader, ErrorsAfterDroppedTextAreTheTreeReadersToo) {
    const std::string lasts[] = {
        R"({"id":"a"})",
        R"({"id":"a","n":[1,{"b":-2.5e+3}]})",
        R"({"id":"a","k":null})",
        R"({"id":"a","x":{"y":[true,[]]}})",
        R"({"id":"a","q":"\"\\"})",
        "7",
        "{}",
    };
    const std::string breaks[] = {" x]", "{\"id\":5}, x]", "{\"id\":", "\n\n{\"id\":\"\xff\"}]", "]", "{}, ]"};
    for (const std::string sep : {",", ",\n", " , \n  "}) {
        std::string lines = "[";
        std::string bare = "[";
        for (int i = 0; i < 2000; ++i) {
            lines += R"({"id":"p)" + std::to_string(i) + R"(","name":"n"})" + sep;
            bare += "{}" + sep;
        }
        for (const auto& many : {lines, bare}) {
            for (const auto& last : lasts) {
                for (const auto& broken : breaks) {
                    const std::string text = many + last + sep + broken;
                    const std::string want = ByTree(text);
                    for (const size_t piece : {size_t{0}, size_t{1000}})
                        EXPECT_EQ(ByList(text, 100, piece), want) << piece << ": " << last << sep << broken;
                }
            }
        }
    }
}

// The fuzz seeds are the record shapes the service and the tests send.
TEST(ProductListReader, AgreesWithTheTreeReaderOnTheRecordCorpus) {
    const auto dir = std::filesystem::path(QUARN_SOURCE_DIR) / "fuzz" / "corpus" / "records";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(ByList(text.str()), ByTree(text.str())) << entry.path();
        constexpr auto kTable = api::ListFields::IDAndName;
        EXPECT_EQ(ByList(text.str(), api::kProductBatchBytes, 0, kTable), ByTree(text.str(), kTable))
            << "for a table: " << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0u);
}

TEST(ProductListReader, ManyProductsKeepTheirOrderAndCanBeFiltered) {
    std::string text = "[";
    for (int i = 0; i < 2000; ++i) {
        if (i > 0) text += ",";
        text += R"({"id":"p)" + std::to_string(i) + R"(","name":"N)" + std::string(static_cast<size_t>(i % 300), 'x') +
                R"(","repositories":["a","b"],"tags":{"t":")" + std::to_string(i) + "\"}}";
    }
    text += "]";
    EXPECT_EQ(ByList(text), ByTree(text));

    api::ProductList list;
    ASSERT_TRUE(api::ReadProductList(text, list));
    ASSERT_EQ(list.size(), 2000u);
    list.Keep([](size_t i) { return i % 7 == 3; });
    std::vector<std::string> ids;
    list.ForEach([&](const api::ProductView& p) { ids.emplace_back(p.ID()); });
    ASSERT_EQ(ids.size(), 286u);
    EXPECT_EQ(ids.front(), "p3");
    EXPECT_EQ(ids[1], "p10");
    EXPECT_EQ(ids.back(), "p1998");
}

// A list for a table keeps only IDs and names, and still checks every field.
TEST(ProductListReader, KeepsOnlyIDsAndNamesForATable) {
    api::ProductList list(api::ListFields::IDAndName);
    std::string body = R"([{"id":"a","name":"A","tags":{"k":"v"},"repositories":["r"]},{"id":"b"}])";
    ASSERT_TRUE(api::ReadProductList(body, list));
    std::vector<std::string> seen;
    list.ForEach([&](const api::ProductView& p) {
        seen.push_back(std::string(p.ID()) + "/" + std::string(p.Name()));
        EXPECT_EQ(p.TagCount(), 0u);
        EXPECT_FALSE(p.HasRepositories());
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a/A", "b/"}));

    std::string wrong = R"([{"id":"a","tags":{"k":1}}])";
    EXPECT_EQ(ByList(wrong), ByTree(wrong));
    ASSERT_FALSE(api::ReadProductList(wrong, list));
    EXPECT_TRUE(list.empty());
}

TEST(ProductListReader, ReadingAgainStartsOver) {
    api::ProductList list;
    std::string first = R"([{"id":"a"}])", failed = R"([{"id":"a"},{"id":5}])", second = R"([{"id":"b"}])";
    ASSERT_TRUE(api::ReadProductList(first, list));
    ASSERT_FALSE(api::ReadProductList(failed, list));
    EXPECT_TRUE(list.empty());
    ASSERT_TRUE(api::ReadProductList(second, list));
    EXPECT_EQ(Written(list, common::Ok()),
              "[\n  {\n    \"id\": \"b\",\n    \"name\": \"\",\n    \"repositories\": null\n  }\n]\n");
}

// A retried request hands the reader a new body, from its start, after part
// of another: only the new one counts, whatever state the first left.
TEST(ProductListReader, StartingAgainDropsWhatWasRead) {
    std::string many = "[";
    for (int i = 0; i < 500; ++i) many += R"({"id":"old)" + std::to_string(i) + R"("},)";
    const std::string second = R"([{"id":"b"}])";
    for (const std::string& first : {many, many + "x", std::string("nul"), std::string("  ")}) {
        api::ProductList list;
        api::ProductListReader reader(list, 16);
        reader.Start(0);
        reader.Feed(first);
        reader.Start(second.size());
        reader.Feed(second);
        EXPECT_EQ(Written(list, reader.Finish()), ByTree(second)) << first.substr(0, 20);
    }
}

// Texts are written sixteen bytes at a time, their last sixteen again, and
// short ones whole when nothing in them is escaped: every byte that is
// escaped, at the start, the middle and the end of texts of every length
// around those sizes, must come out as the tree writes it.
TEST(ProductListWriter, EscapesAsTheTreeWriterAtEveryLength) {
    // As they stand in the body: JSON escapes, or UTF-8 of two and three bytes.
    std::vector<std::string> specials = {R"(\")", R"(\\)", "<", ">", "&", "\u00e9", "\u65e5", "/", "\x7f"};
    for (int c = 0; c < 0x20; ++c) {
        std::string code = "\\u00";
        code += "0123456789abcdef"[c >> 4];
        code += "0123456789abcdef"[c & 0xF];
        specials.push_back(code);
    }
    for (size_t length = 1; length <= 40; ++length) {
        const std::string plain(length, 'x');
        std::string text = "[{\"id\":\"" + plain + "\",\"name\":\"\",\"tags\":{\"" + plain + "\":\"v\"}}";
        for (const auto& special : specials) {
            for (const size_t at : {size_t{0}, length / 2, length - 1}) {
                const std::string escaped = plain.substr(0, at) + special + plain.substr(at + 1);
                text += R"(,{"id":")" + escaped + R"(","repositories":[")" + escaped + escaped + R"("]})";
            }
        }
        text += "]";
        EXPECT_EQ(ByList(text), ByTree(text)) << "length " << length;
    }
}

TEST(ProductListWriter, StopsAtTheFirstFailedWrite) {
    api::ProductList list;
    std::string body = R"([{"id":"a"},{"id":"b"},{"id":"c"}])";
    ASSERT_TRUE(api::ReadProductList(body, list));
    int writes = 0;
    auto st = api::WriteProductListJSON(
        list,
        [&](std::string_view) -> common::Status {
            ++writes;
            return common::Fail("write: no space left on device");
        },
        1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "write: no space left on device");
    EXPECT_EQ(writes, 1);
}

}  // namespace

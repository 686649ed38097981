// The JSON error body of failed exchanges.

#include <gtest/gtest.h>

#include "httperror/httperror.hpp"

namespace {

using nlohmann::json;

TEST(ErrorResponse, Decode) {
    // The four expected fields are compared only when ok is true; in failing rows they are
    // placeholders.
    struct Case {
        const char* in;
        bool ok;
        int64_t code;
        const char* error;
        const char* message;
        const char* id;
    };
    // Keys match in any letter case, unknown members are ignored and a bare null decodes to an
    // empty record. Code must be an integer within int64: 9223372036854775807 passes, while one
    // more is refused and not wrapped around. A number in quotes is refused too.
    const Case cases[] = {
        {R"({"code": 404, "error": "not_found", "message": "m", "request_id": "r1"})", true, 404, "not_found", "m",
         "r1"},
        {R"({"CODE": 500, "Error": "e", "MESSAGE": "m"})", true, 500, "e", "m", ""},
        {R"({"code": 9223372036854775807})", true, INT64_MAX, "", "", ""},
        {R"({"code": -1, "extra": [1, 2]})", true, -1, "", "", ""},
        {R"(null)", true, 0, "", "", ""},
        {R"({"code": "404", "error": "e"})", false, 0, "", "", ""},
        {R"({"code": 4.5})", false, 0, "", "", ""},
        {R"({"code": 9223372036854775808})", false, 0, "", "", ""},
        {R"({"error": 1})", false, 0, "", "", ""},
        {R"(["code", 1])", false, 0, "", "", ""},
    };
    for (const auto& c : cases) {
        // A fresh record for each row, so a member missing from the input shows its default and
        // not the previous row's value.
        httperror::ErrorResponse e;
        auto st = httperror::FromJSON(json::parse(c.in), e);
        EXPECT_EQ(st.has_value(), c.ok) << c.in;
        if (!c.ok) continue;
        EXPECT_EQ(e.Code, c.code) << c.in;
        EXPECT_EQ(e.Error, c.error) << c.in;
        EXPECT_EQ(e.Message, c.message) << c.in;
        EXPECT_EQ(e.RequestID, c.id) << c.in;
    }
}

TEST(ErrorResponse, EncodeLeavesOutAnEmptyRequestID) {
    httperror::ErrorResponse e{404, "not_found", "no such product", ""};
    EXPECT_EQ(httperror::ToJSON(e).dump(), R"({"code":404,"error":"not_found","message":"no such product"})");
    // The same record is encoded again, so the added request_id member comes from this field
    // alone.
    e.RequestID = "r";
    EXPECT_EQ(httperror::ToJSON(e).dump(),
              R"({"code":404,"error":"not_found","message":"no such product","request_id":"r"})");
}

}  // namespace

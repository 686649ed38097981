/*
 * Converts ErrorResponse from JSON by the lenient service-record rules, and back to JSON with a
 * fixed member order.
 */
#include "httperror/httperror.hpp"

#include "common/try.hpp"
#include "jsonread/jsonread.hpp"

namespace httperror {

common::Status FromJSON(const nlohmann::json& j, ErrorResponse& out) {
    TRY_ASSIGN(const auto o, jsonread::Object::Open(j, jsonread::kServiceRecord, "ErrorResponse"));
    // A failure stops the steps, so fields read before it stay changed in `out`.
    return jsonread::All([&] { return o.Read("code", out.Code); }, [&] { return o.Read("error", out.Error); },
                         [&] { return o.Read("message", out.Message); },
                         [&] { return o.Read("request_id", out.RequestID); });
}

nlohmann::ordered_json ToJSON(const ErrorResponse& e) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["code"] = e.Code;
    j["error"] = e.Error;
    j["message"] = e.Message;
    // An empty id is left out, while the other three members are written even when empty.
    if (!e.RequestID.empty()) j["request_id"] = e.RequestID;
    return j;
}

}  // namespace httperror

#include "httperror/httperror.hpp"

#include "api/jsonfields.hpp"

namespace httperror {

common::Status FromJSON(const nlohmann::json& j, ErrorResponse& out) {
    using api::jsonfields::Read;
    if (auto st = api::jsonfields::ExpectObject(j, "ErrorResponse"); !st) return st;
    if (auto st = Read(j, "code", out.Code); !st) return st;
    if (auto st = Read(j, "error", out.Error); !st) return st;
    if (auto st = Read(j, "message", out.Message); !st) return st;
    return Read(j, "request_id", out.RequestID);
}

nlohmann::ordered_json ToJSON(const ErrorResponse& e) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["code"] = e.Code;
    j["error"] = e.Error;
    j["message"] = e.Message;
    if (!e.RequestID.empty()) j["request_id"] = e.RequestID;
    return j;
}

}  // namespace httperror

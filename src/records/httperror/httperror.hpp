#pragma once
// The JSON body of a failed exchange.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace httperror {

struct ErrorResponse {
    int64_t Code = 0;
    std::string Error;
    std::string Message;
    std::string RequestID;
};

common::Status FromJSON(const nlohmann::json& j, ErrorResponse& out);
nlohmann::ordered_json ToJSON(const ErrorResponse& e);

}  // namespace httperror

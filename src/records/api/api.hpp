#pragma once
// The service's product and repository records, read leniently (member names
// matched exactly or else without regard to case) and written in field order.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace api {

struct V1Repository {
    std::string ID;
    std::string Name;
    std::string Type;
    std::optional<std::vector<std::string>> RPMGPGKeys;
    bool RsyncEnable = false;
    std::optional<std::vector<std::string>> OSID;
    std::optional<std::vector<std::string>> OSVersion;
    std::optional<std::vector<std::string>> OSArch;
    bool Locked = false;
};

struct V1ListProductsResponse {
    std::string ID;
    std::string Name;
    std::map<std::string, std::string> Tags;               // left out when empty
    std::optional<std::vector<std::string>> Repositories;  // null when absent
};

struct V1GetProductResponse {
    std::string Name;
    std::map<std::string, std::string> Tags;
    std::string Description;
    std::optional<std::vector<V1Repository>> Repositories;
    std::string PostEnableScript;
    std::string DeprecationMessage;
};

common::Status FromJSON(const nlohmann::json& j, V1Repository& out);
common::Status FromJSON(const nlohmann::json& j, V1ListProductsResponse& out);
common::Status FromJSON(const nlohmann::json& j, V1GetProductResponse& out);
common::Status FromJSON(const nlohmann::json& j, std::vector<V1ListProductsResponse>& out);

nlohmann::ordered_json ToJSON(const V1Repository& r);
nlohmann::ordered_json ToJSON(const V1ListProductsResponse& r);
nlohmann::ordered_json ToJSON(const V1GetProductResponse& r);

// Two-space indented JSON with "<", ">" and "&" escaped as \u003c \u003e \u0026.
std::string MarshalIndent(const nlohmann::ordered_json& j);

}  // namespace api

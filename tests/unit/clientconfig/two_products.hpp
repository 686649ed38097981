/*
 * Builds one configuration record in memory and holds the YAML text that stands for it, so a test
 * can go from either one to the other. The two are written out separately, so a change to the
 * function needs the same change in the string.
 */
#pragma once
// A record with two products and its file text, byte for byte: shared by the
// reading, layout and store tests.

#include "clientconfig/clientconfig.hpp"

namespace clientconfigtest {

inline clientconfig::ClientConfig TwoProducts() {
    clientconfig::ClientConfig cfg;
    cfg.UserName = "alice";
    cfg.UserToken = "tok-123";
    cfg.Server = "https://quarn.example.com";
    auto& ten = cfg.EnabledProducts["prod-10"];
    ten.Provider = "quarn";
    ten.OSInfo = {"rocky", "9.4", "x86_64"};
    ten.RepoIDs = {"base", "appstream"};
    ten.ServerOpts = {"region=eu", "tier=gold"};
    // Added after prod-10 but first in the text, which is neither insertion order nor byte order
    // ('1' sorts before '2'). Its empty lists get no key there.
    auto& two = cfg.EnabledProducts["prod-2"];
    two.Provider = "cloud-detect";
    two.OSInfo = {"rhel", "8", "aarch64"};
    return cfg;
}

inline const char* const kTwoProductsYaml =
    "userName: alice\n"
    "userToken: tok-123\n"
    "organization: \"\"\n"
    "orgToken: \"\"\n"
    "server: https://quarn.example.com\n"
    "enabled:\n"
    "  prod-2:\n"
    "    provider: cloud-detect\n"
    "    osInfo:\n"
    "      osID: rhel\n"
    "      osVersion: \"8\"\n"
    "      arch: aarch64\n"
    "  prod-10:\n"
    "    provider: quarn\n"
    "    osInfo:\n"
    "      osID: rocky\n"
    "      osVersion: \"9.4\"\n"
    "      arch: x86_64\n"
    "    repoIDs:\n"
    "      - base\n"
    "      - appstream\n"
    "    serverOpts:\n"
    "      - region=eu\n"
    "      - tier=gold\n";

}  // namespace clientconfigtest

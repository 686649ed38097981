/*
 * Lets the enable code run without a network. A test fills the maps, makes its call and then reads
 * the recorded paths; a path without an entry gives a 404 failure. The calls that take a request
 * object fail outright, so code that starts using them is noticed.
 */
#pragma once
// A service client for the enable tests: records every path asked for and
// answers from canned maps.

#include <map>
#include <string>
#include <vector>

#include "client/client.hpp"

namespace enabletest {

class FakeAPI : public client::API {
public:
    std::vector<std::string> requests;           // every GetJSONObject / GetText path, in order
    std::map<std::string, nlohmann::json> json;  // path -> product record
    std::map<std::string, std::string> text;     // path without its query -> answer
    // These values give the query osid=el&osversion=9.4&arch=x86_64 that many tests expect.
    hostinfo::HostData host{"host", "el", "9.4", "x86_64", "", "", ""};
    bool hostFails = false;
    int hostCalls = 0;

    common::Result<client::Response> DoRequest(client::Request&, client::BodySink*) override {
        return common::Fail("DoRequest not expected");
    }
    common::Result<client::Response> DoRequestWithRetry(client::Request&, client::BodySink*) override {
        return common::Fail("DoRequestWithRetry not expected");
    }
    common::Result<hostinfo::HostData> GetHostInfo() override {
        ++hostCalls;
        if (hostFails) return common::Fail("open /etc/os-release: no such file or directory");
        return host;
    }
    common::Result<nlohmann::json> GetJSONObject(const std::string& path) override {
        // Recorded before the lookup, so failed requests are listed too.
        requests.push_back(path);
        // The whole path must match, query included, unlike in GetText.
        auto it = json.find(path);
        if (it == json.end()) return common::Fail("404 Not Found: no product");
        return it->second;
    }
    common::Result<nlohmann::json> GetJSONObjectWithRequest(client::Request&) override {
        return common::Fail("GetJSONObjectWithRequest not expected");
    }
    common::Result<std::string> GetText(const std::string& path) override {
        requests.push_back(path);
        // "/p?osid=el" looks up "/p". Without a "?" find returns npos, and substr keeps the whole
        // path.
        auto it = text.find(path.substr(0, path.find('?')));
        if (it == text.end()) return common::Fail("404 Not Found: no config");
        return it->second;
    }
};

}  // namespace enabletest

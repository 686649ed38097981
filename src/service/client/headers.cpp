// Headers and request building: case-insensitive header lists, Basic
// credentials, and the canonical forms of header names and status reasons.

#include <cctype>
#include <cstdint>

#include "client/http.hpp"
#include "common/strings.hpp"
#include "text/base64.hpp"

namespace client {

// Replaces every entry of that name in whatever case and puts the new one last: a: 1, B: 2, A: 3
// after setting A to 4 is B: 2, A: 4.
void Headers::Set(std::string name, std::string value) {
    // Must come before the next line, which moves the name away.
    Del(name);
    items_.emplace_back(std::move(name), std::move(value));
}

// Keeps entries of the same name, so a header can repeat; Get then still gives the oldest one, and
// Values gives them all.
void Headers::Add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

// Removes every match and does nothing when there is none. The name must not be a view into this
// list, because erasing moves entries while the comparison still reads it.
void Headers::Del(std::string_view name) {
    std::erase_if(items_, [&](const auto& kv) { return common::EqualFold(kv.first, name); });
}

// The first match wins. An absent header and one with an empty value both give an empty string;
// Has tells them apart.
std::string Headers::Get(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (common::EqualFold(k, name)) return v;
    return "";
}

// Values come in list order, one for each entry; a value holding commas is not split.
std::vector<std::string> Headers::Values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : items_)
        if (common::EqualFold(k, name)) out.push_back(v);
    return out;
}

bool Headers::Has(std::string_view name) const {
    for (const auto& kv : items_)
        if (common::EqualFold(kv.first, name)) return true;
    return false;
}

// Joins the two with a colon and encodes the result: ab and c become ab:c, sent as Basic YWI6Yw==.
// The receiver splits at the first colon, so the user name must not contain one, while the
// password may. Credentials set earlier are replaced.
void Request::SetBasicAuth(std::string_view user, std::string_view pass) {
    std::string cred(user);
    cred += ':';
    cred += pass;
    headers.Set("Authorization", "Basic " + text::Base64Encode(cred));
}

// Upper-cases the first letter and each letter right after a hyphen, and lower-cases the others:
// x-imds-DATA becomes X-Imds-Data. An empty name stays empty.
std::string CanonicalHeaderKey(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        // Returns the name as given, not the partly changed copy, so one space or non-ASCII byte
        // anywhere leaves the whole name untouched.
        if (c == ' ' || static_cast<unsigned char>(c) >= 0x80) return std::string(name);
        // The casts to unsigned char are needed because the character functions are undefined for
        // negative values, which a plain char may hold.
        c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only a hyphen starts a new word; after a digit the next letter is lower-cased, so x-1A
        // becomes X-1a.
        upper = c == '-';
    }
    return out;
}

// Exact lookup with no fallback to the class of the code: 404 has a text, but 499 gives an empty
// string just as 999 does.
std::string StatusReason(int code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        // There is no entry for 306, which HTTP reserves as unused, so it falls to the default.
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            // The texts for 413, 414 and 416 are the older HTTP wordings; newer editions of the
            // standard say Content Too Large, URI Too Long and Range Not Satisfiable.
            return "Request Entity Too Large";
        case 414:
            return "Request URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            // Callers must be ready for an empty reason, since a server may send any number as its
            // status.
            return "";
    }
}

}  // namespace client

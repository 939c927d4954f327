// Where a Beast client connects, read from its URL.
#pragma once

#include <utility>  // ahead of Asio, for g++ 12 in C++23 mode

#include <boost/asio/ip/address.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/beast/HostLookUp.h"

namespace orvanta::platform {

struct UrlTarget {
    bool tls = false;
    std::string host;        // for name resolution, SNI and the certificate check: no brackets
    std::string hostHeader;  // as the Host field carries it
    std::string service;     // the port in decimal
    std::string path;        // path and query
};

// Accepts the plain scheme and its TLS twin, in any case; the error says why the URL is refused.
std::expected<UrlTarget, std::string> parseUrlTarget(const std::string& text, std::string_view plainScheme,
                                                     std::string_view tlsScheme);

// An IP literal as an address; nothing for a name.
std::optional<boost::asio::ip::address> ipAddress(const std::string& host);

// The addresses of a lookup's answer that parse, or why there are none.
std::expected<std::vector<boost::asio::ip::address>, std::string> parsedAddresses(const LookUpResult& result);

}  // namespace orvanta::platform

// A multicast DNS host name's addresses, asked of the Avahi daemon: for a system whose own name
// service has no mDNS, so that a host found nearby as "<name>.local" can still be reached.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace orvanta::platform {

// Avahi's own resolver gives up after about 5 s; this bounds a daemon that does not answer.
inline constexpr std::chrono::milliseconds kLocalNameTimeout{6000};

// The addresses of `host` as text (an IPv6 link-local address with its interface), or why there
// are none. Blocking, on the caller's thread, for at most `timeout`.
std::expected<std::vector<std::string>, std::string> lookUpLocalName(
    const std::string& host, std::chrono::milliseconds timeout = kLocalNameTimeout);

}  // namespace orvanta::platform

// Where and as whom the client's session connects: the saved host it was started for, that host's
// base URL, and this device's credentials; and the rules a base URL must meet to be reached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Url.h"

namespace orvanta::client {

// A base URL the session can reach: http or https, a host, no user, password, query or fragment,
// and no path but "/", since the host serves its channels only from its root. Surrounding white
// space is ignored.
std::optional<base::Url> usableBaseURL(std::string_view text);

struct SessionTarget {
    std::optional<std::string> hostEntryId;
    std::string baseURL = "https://host.invalid:8443";
    std::string deviceToken;
    std::string deviceId;

    // The WebSocket URL of the channel `name`; none when the base URL is not usable.
    std::optional<std::string> endpoint(std::string_view name) const;
    // Plain http only to a loopback host, so the password never crosses a network in clear.
    bool allowsUnlock() const;
    bool operator==(const SessionTarget&) const = default;
};

}  // namespace orvanta::client

#include "client/session/SessionTarget.h"

#include <cctype>

namespace orvanta::client {
namespace {

std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<base::Url> usableBaseURL(std::string_view text) {
    auto url = base::Url::parse(base::trimWhitespace(text));
    if (!url) return std::nullopt;
    const std::string scheme = lowercased(url->scheme);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!url->host || url->host->empty()) return std::nullopt;
    if (url->user || url->password || url->query || url->fragment) return std::nullopt;
    if (!url->path.empty() && url->path != "/") return std::nullopt;
    return *url;
}

std::optional<std::string> SessionTarget::endpoint(std::string_view name) const {
    auto url = usableBaseURL(baseURL);
    if (!url) return std::nullopt;
    url->scheme = lowercased(url->scheme) == "https" ? "wss" : "ws";
    url->path = "/v2/" + std::string(name);
    return url->text();
}

bool SessionTarget::allowsUnlock() const {
    auto url = base::Url::parse(baseURL);
    if (!url || !url->host || url->host->empty()) return false;
    const std::string host = lowercased(*url->host);
    const std::string scheme = lowercased(url->scheme);
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host == "localhost";
}

}  // namespace orvanta::client

#include "platform/beast/HostLookUp.h"

#include <utility>  // ahead of Asio, for g++ 12 in C++23 mode

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cctype>
#include <thread>

namespace orvanta::platform {
namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

bool isLocalName(std::string host) {
    if (host.ends_with('.')) host.pop_back();
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host.ends_with(".local");
}

}  // namespace

LookUpResult systemLookUp(const std::string& host) {
    asio::io_context context;
    asio::ip::tcp::resolver resolver(context);
    ErrorCode error;
    auto results = resolver.resolve(host, "", error);
    if (error) return std::unexpected(error.message());
    std::vector<std::string> addresses;
    for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
    return addresses;
}

HostLookUp withLocalNames(HostLookUp localNames) {
    return [localNames = std::move(localNames)](const std::string& host) -> LookUpResult {
        auto found = systemLookUp(host);
        if (found || !isLocalName(host)) return found;
        auto local = localNames(host);
        if (local) return local;
        return std::unexpected(found.error() + "; " + local.error());
    };
}

void lookUpAside(const HostLookUp& lookUp, std::string host, std::weak_ptr<const void> owner,
                 base::DispatchQueue& queue, std::function<void(LookUpResult)> answer) {
    std::thread([lookUp, host = std::move(host), owner = std::move(owner), &queue, answer = std::move(answer)] {
        auto addresses = lookUp(host);
        if (const auto live = owner.lock()) {
            queue.async([answer, addresses = std::move(addresses)] { answer(addresses); });
        }
    }).detach();
}

}  // namespace orvanta::platform

#include "platform/avahi/AvahiHostNames.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <memory>
#include <optional>

namespace orvanta::platform {
namespace {

using Answer = std::expected<std::vector<std::string>, std::string>;

struct PollDeleter {
    void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
};
struct ClientDeleter {
    void operator()(AvahiClient* client) const { avahi_client_free(client); }
};
struct ResolverDeleter {
    void operator()(AvahiHostNameResolver* resolver) const { avahi_host_name_resolver_free(resolver); }
};

bool isLinkLocal(const AvahiAddress& address) {
    return address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xFE &&
           (address.data.ipv6.address[1] & 0xC0) == 0x80;
}

void onClientState(AvahiClient* client, AvahiClientState state, void* userdata) {
    if (state != AVAHI_CLIENT_FAILURE) return;
    auto& answer = *static_cast<std::optional<Answer>*>(userdata);
    if (!answer) answer = std::unexpected(std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client)));
}

void onResolved(AvahiHostNameResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                const char*, const AvahiAddress* address, AvahiLookupResultFlags, void* userdata) {
    auto& answer = *static_cast<std::optional<Answer>*>(userdata);
    if (event != AVAHI_RESOLVER_FOUND || !address) {
        const int error = avahi_client_errno(avahi_host_name_resolver_get_client(resolver));
        answer = std::unexpected(std::string("Avahi: ") + avahi_strerror(error));
        return;
    }
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    std::string found(text);
    // A link-local address means something only on the interface it was seen on.
    if (isLinkLocal(*address)) found += "%" + std::to_string(interface);
    answer = std::vector<std::string>{std::move(found)};
}

}  // namespace

Answer lookUpLocalName(const std::string& host, std::chrono::milliseconds timeout) {
    std::unique_ptr<AvahiSimplePoll, PollDeleter> poll(avahi_simple_poll_new());
    if (!poll) return std::unexpected("Avahi: cannot create an event loop");
    std::optional<Answer> answer;
    int error = 0;
    std::unique_ptr<AvahiClient, ClientDeleter> client(
        avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags{}, &onClientState, &answer, &error));
    if (!client) return std::unexpected(std::string("Avahi: ") + avahi_strerror(error));
    std::unique_ptr<AvahiHostNameResolver, ResolverDeleter> resolver(
        avahi_host_name_resolver_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host.c_str(),
                                     AVAHI_PROTO_UNSPEC, AvahiLookupFlags{}, &onResolved, &answer));
    if (!resolver) return std::unexpected(std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client.get())));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!answer) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected("Avahi: no answer for " + host);
        if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(left.count())) != 0) break;
    }
    return answer.value_or(std::unexpected("Avahi: the event loop failed"));
}

}  // namespace orvanta::platform

/*
 * Turns socket endpoints into the program's own address type and tests them for private IPv4
 * addresses.
 */
#include "lan/peer_address.h"

#include <cstring>

#include "wire/invitation.h"

namespace tessam {

HostPortEndpoint PeerAddress::of(const asio::ip::tcp::endpoint& endpoint) {
    HostPortEndpoint result;
    result.port = endpoint.port();
    if (endpoint.address().is_v4()) {
        result.host = endpoint.address().to_v4().to_bytes();
    } else {
        result.host = endpoint.address().to_v6().to_bytes();
    }
    return result;
}

std::optional<HostPortEndpoint::IPv4> PeerAddress::ipv4(const HostPortEndpoint& endpoint) {
    if (auto* v4 = std::get_if<HostPortEndpoint::IPv4>(&endpoint.host)) return *v4;
    if (auto* v6 = std::get_if<HostPortEndpoint::IPv6>(&endpoint.host)) {
        static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(v6->data(), mapped, sizeof mapped) != 0) return std::nullopt;
        return HostPortEndpoint::IPv4{(*v6)[12], (*v6)[13], (*v6)[14], (*v6)[15]};
    }
    return std::nullopt;
}

bool PeerAddress::isPrivate(const NetworkEndpoint& endpoint) {
    auto* hostPort = std::get_if<HostPortEndpoint>(&endpoint);
    // A discovered service has no address before it is resolved, so it does not count as private.
    if (!hostPort) return false;
    if (auto* name = std::get_if<std::string>(&hostPort->host)) {
        return Invitation::isPrivateIPv4(std::string_view(*name).substr(0, name->find('%')));
    }
    auto address = ipv4(*hostPort);
    return address && Invitation::isPrivateIPv4(*address);
}

}  // namespace tessam

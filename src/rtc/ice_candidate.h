#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessam::rtc {

// One "candidate:" attribute of a description: where a peer can be reached.
struct IceCandidate {
    enum class Type { host, serverReflexive, peerReflexive, relayed };

    std::string foundation;
    unsigned component = 1;
    std::string transport = "UDP";
    std::uint32_t priority = 0;
    std::string address;  // an IP literal, or a name (mDNS) that nobody here resolves
    std::uint16_t port = 0;
    Type type = Type::host;
    std::string relatedAddress;  // empty when absent
    std::uint16_t relatedPort = 0;

    bool isUdp() const;

    // The attribute's value, after "candidate:" (extensions such as
    // "generation 0" are skipped).
    static std::optional<IceCandidate> parse(std::string_view value);
    // "candidate:..." as browsers write it.
    std::string attribute() const;

    friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

}  // namespace tessam::rtc

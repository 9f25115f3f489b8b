#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessam {

// The TURN relay settings the rendezvous service hands out, turned into the
// one "turn:" URL the peers add to their ICE servers. Built only from a
// reply, never stored; the URL carries the password, so it is never logged.
struct RelayConfiguration {
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string password;

    RelayConfiguration() = default;
    RelayConfiguration(std::string host, std::int64_t port, std::string username, std::string password)
        : host(std::move(host)), port(port), username(std::move(username)), password(std::move(password)) {}

    // Exactly one URL, "turn:user:password@host:port?transport=udp" with user
    // and password percent-encoded. Throws InternetError::invalidServer for a
    // host that is not 1 to 253 letters, digits, "." and "-" (not starting or
    // ending with "."), a port outside 1...65,535, or a user name or password
    // that is empty, longer than 256 bytes or not UTF-8.
    std::vector<std::string> iceServers() const;

    nlohmann::ordered_json json() const;
    // All four keys with their types; throws SignalingError::unreadable.
    static RelayConfiguration decode(const nlohmann::json& object);

    friend bool operator==(const RelayConfiguration&, const RelayConfiguration&) = default;
};

}  // namespace tessam

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessam::rtc {

// A STUN or TURN server named by an ICE URL: "stun:host[:port]" or
// "turn:user:password@host[:port]?transport=udp" with percent-encoded
// credentials. Only TURN over UDP is used.
struct IceServer {
    enum class Kind { stun, turn };
    static constexpr std::uint16_t defaultPort = 3478;

    Kind kind = Kind::stun;
    std::string host;  // a name or an IP literal, without brackets
    std::uint16_t port = defaultPort;
    std::string username;
    std::string password;

    enum class Result { server, ignored, invalid };
    // Fills `out` only for a server. Other schemes ("turns:", "http:") and
    // other TURN transports are ignored; a STUN or TURN URL that cannot be
    // read is invalid.
    static Result parse(std::string_view url, IceServer& out);
};

}  // namespace tessam::rtc

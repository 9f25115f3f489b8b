#pragma once

#include <chrono>
#include <string>

namespace tessam {

// How the rendezvous client reaches the service. The defaults are the
// program's; tests on this computer name their own certificate authority and
// where to connect, and keep every certificate and host check on.
struct SignalingSettings {
    // PEM certificates of the only authorities to trust; empty: the system's.
    std::string certificateAuthorities;
    // "HOST:PORT:ADDRESS:PORT": connect there when the endpoint names HOST:PORT.
    std::string connectTo;
    // The whole exchange, and the longest wait without a byte moving.
    std::chrono::milliseconds totalTimeout{20'000};
    std::chrono::milliseconds idleTimeout{15'000};
};

}  // namespace tessam

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tessam {

// The one rule for rendezvous endpoint URLs: no user, password, query (even a
// bare "?") or fragment, a host, a path ending ".php", and https on port 443
// (or none). With `allowLoopback`, plain http to 127.0.0.1 or ::1 on any port
// passes too, for tests on this computer. Anything a strict reader of URLs
// would not take (spaces, control or non-ASCII characters) is refused.
bool validInternetEndpoint(std::string_view url, bool allowLoopback);

// Unpadded base64url of at most 16,384 bytes; no "=", no white space.
std::optional<Bytes> unbase64url(std::string_view text);

}  // namespace tessam

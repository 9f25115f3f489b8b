#include <cstdlib>
#include <string_view>

#include "wire/invitation.h"
#include "wire/wire_error.h"

// An accepted link always names a private address in canonical form, a real
// port and a full key, and its own text parses back to it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessam;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto address = Invitation::parseIPv4(text)) {
        if (Invitation::ipv4Text(*address) != text) std::abort();
    }

    try {
        const Invitation invitation(text);
        const auto address = invitation.address();
        if (!address || !Invitation::isPrivateIPv4(*address)) std::abort();
        if (Invitation::ipv4Text(*address) != invitation.host) std::abort();
        if (invitation.port == 0 || invitation.secret.size() != Invitation::secretSize) std::abort();
        const auto link = invitation.text();
        if (link.size() > 72) std::abort();
        if (!(Invitation(link) == invitation)) std::abort();
    } catch (const WireError& error) {
        if (error != WireError::invalidInvitation) std::abort();
    }
    return 0;
}

#include <cstdlib>

#include "wire/pairing_offer.h"
#include "wire/remote_cursor.h"
#include "wire/remote_input.h"
#include "wire/side_link_offer.h"

// Every body reader sees the same bytes. Whatever decodes must encode and
// decode again to the very same value, and the validity tests must answer
// without trouble.
namespace {

template <typename Body>
void roundTrip(tessam::ByteView payload) {
    const auto body = Body::decode(payload);
    if (!body) return;
    (void)body->isValid();
    const auto encoded = body->encoded();
    if (!encoded) std::abort();  // decoded numbers are always finite
    const auto again = Body::decode(*encoded);
    if (!again || !(*again == *body)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessam;
    const ByteView payload(data, size);
    roundTrip<RemoteInput>(payload);
    roundTrip<RemoteCursor>(payload);

    if (const auto offer = PairingOffer::decode(payload)) {
        (void)offer->isValid();
        const auto again = PairingOffer::decode(offer->encoded());
        if (!again || !(*again == *offer)) std::abort();
    }
    if (const auto offer = SideLinkOffer::decode(payload)) {
        (void)offer->isUsable();
        const auto again = SideLinkOffer::decode(offer->encoded());
        if (!again || !(*again == *offer)) std::abort();
    }
    return 0;
}

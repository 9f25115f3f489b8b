/*
 * Hands one input, unchanged, to a row of readers: as text to the invitation, endpoint, base64url
 * and sealed-text readers, as bytes to the description, reply and settings readers. Each helper
 * catches the error types it expects and aborts on a wrong code; another exception type escapes
 * and ends the run as a crash. The sealing and opening checks share one fixed invitation, and
 * nothing else is carried from one helper to the next.
 */
#include <cstdlib>
#include <string_view>

#include "internet/internet_endpoint.h"
#include "internet/internet_error.h"
#include "internet/internet_invitation.h"
#include "internet/pilot_settings.h"
#include "internet/signal_cipher.h"
#include "internet/signal_reply.h"
#include "internet/signaling_error.h"
#include "wire/json_body.h"

// Whatever a pasted link, a service reply, a sealed text or a settings file
// may hold: readers refuse with their own errors, and what they accept is
// whole and reads back to itself.
namespace {

using namespace tessam;

// Built on the first call and kept for the life of the process, so sealing and opening work with
// the same values and a link is not built anew for each input.
const InternetInvitation& fixedInvitation() {
    static const InternetInvitation invitation("https://rendezvous.example.org/remote-tessam/api.php",
                                               "0123456789abcdef0123456789abcdef",
                                               "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", Bytes(32, 7), "123456789012");
    return invitation;
}

void invitationLink(std::string_view text, bool allowLoopback) {
    try {
        const InternetInvitation invitation(text, allowLoopback);
        if (!invitation.isValid() || !validInternetEndpoint(invitation.endpoint, allowLoopback)) std::abort();
        // The text form must be read under the same loopback setting, or a loopback endpoint
        // accepted in the first pass could be refused in the second.
        if (!(InternetInvitation(invitation.text(), allowLoopback) == invitation)) std::abort();
    } catch (const InternetError& error) {
        if (error != InternetError::invalidInvitation) std::abort();
    }
}

// A plaintext that reads as a description is sealed and must open exactly when it is valid.
void descriptionPlaintext(ByteView bytes) {
    InternetDescription description;
    try {
        description = InternetDescription::decode(bytes);
    } catch (const SignalingError&) {
        return;
    }
    // Compares values rather than text, as the input may differ from the dump in spacing or key
    // order. This stands outside the try block above: a dump that its own reader refuses must
    // count as a failure.
    const auto again = InternetDescription::decode(JsonBody::dump(description.json()));
    if (!(again == description)) std::abort();
    const auto& invitation = fixedInvitation();
    std::string sealed;
    try {
        sealed = SignalCipher::seal(description, invitation, SignalCipher::Kind::answer, description.generation);
    } catch (const InternetError& error) {
        if (error != InternetError::invalidSignal) std::abort();
        return;
    }
    // Two conditions: the description is valid in itself, and it names the host of this
    // invitation. The generation is passed to open as it was sealed, so it gives no ground for a
    // refusal.
    const bool acceptable = description.isValid() && description.hostID == invitation.hostID;
    try {
        const auto opened = SignalCipher::open(sealed, invitation, SignalCipher::Kind::answer, description.generation);
        if (!acceptable || !(opened == description)) std::abort();
    } catch (const InternetError& error) {
        if (acceptable || error != InternetError::invalidSignal) std::abort();
    }
}

void sealedText(std::string_view text) {
    try {
        SignalCipher::open(text, fixedInvitation(), SignalCipher::Kind::offer, std::nullopt);
        // Abort ends the process and throws nothing, so the handlers below cannot swallow it.
        std::abort();  // nobody but the key's holder can make a text that opens
    } catch (const InternetError& error) {
        if (error != InternetError::invalidSignal) std::abort();
    } catch (const SignalingError& error) {
        if (error != SignalingError::cipher) std::abort();
    }
}

void reply(ByteView bytes) {
    try {
        const auto read = SignalReply::decode(bytes);
        if (read.relay) {
            try {
                // The relay entry has its own refusal, an InternetError, apart from the
                // SignalingError of the reply around it. That is why it needs the inner try block.
                const auto servers = read.relay->iceServers();
                if (servers.size() != 1 || !servers.front().starts_with("turn:")) std::abort();
            } catch (const InternetError& error) {
                if (error != InternetError::invalidServer) std::abort();
            }
        }
    } catch (const SignalingError& error) {
        if (error != SignalingError::unreadable) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    // The view carries its length: the input has no closing zero and may hold zero bytes inside.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    invitationLink(text, false);
    invitationLink(text, true);
    (void)validInternetEndpoint(text, true);
    (void)unbase64url(text);
    descriptionPlaintext(bytes);
    sealedText(text);
    reply(bytes);
    if (const auto settings = PilotSettings::decode(bytes)) {
        if (!validInternetEndpoint(settings->endpoint, false) || settings->pilotKey.size() != 43) std::abort();
    }
    return 0;
}

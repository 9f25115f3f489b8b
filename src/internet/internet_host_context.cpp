/*
 * Builds a host's fresh rendezvous room from configured values and new random secrets. The
 * endpoint and pilot key are checked before anything random is drawn, so a bad configuration fails
 * first.
 */
#include "internet/internet_host_context.h"

#include <algorithm>
#include <cctype>

#include "base/base64.h"
#include "base/uuid.h"
#include "internet/internet_endpoint.h"
#include "internet/internet_error.h"
#include "wire/invitation.h"

namespace tessam {
namespace {

std::string randomToken() { return Base64::encodeUrl(Invitation::randomSecret()); }

std::string randomRoom() {
    std::string room;
    // Removing the four hyphens from a 36-character UUID leaves 32 digits, and lowering them meets
    // the form InternetInvitation::isValid demands of a room.
    for (char c : Uuid::random().string()) {
        if (c != '-') room += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return room;
}

}  // namespace

InternetHostContext::InternetHostContext(std::string_view endpoint, std::string_view pilotKey,
                                         std::string_view hostID, bool allowLoopback) {
    if (!validInternetEndpoint(endpoint, allowLoopback)) throw InternetError(InternetError::invalidServer);
    const auto key = unbase64url(pilotKey);
    if (!key || key->size() != 32) throw InternetError(InternetError::invalidServer);
    invitation = InternetInvitation(std::string(endpoint), randomRoom(), randomToken(), Invitation::randomSecret(),
                                    std::string(hostID));
    ownerToken = randomToken();
    // The configured text is kept, not the decoded bytes, which served only for the length check.
    this->pilotKey = std::string(pilotKey);
}

}  // namespace tessam

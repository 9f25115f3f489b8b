// The guest's and the host's answers to the peer's requests in the side panel.
#include "controller/tessam.h"

namespace tessam {

void Tessam::declineScreenRequest() {
    setPeerRequestedScreen(false);
    send(PacketKind::screenDecline, {});
}

void Tessam::revokeControl() {
    if (injector_) injector_->revoke();
    setControlOnHost(false);
    setControlRequested(false);
    send(PacketKind::controlRevoked, {});
    setStatus(QStringLiteral("Control revocado. La visualización sigue activa."));
}

}  // namespace tessam

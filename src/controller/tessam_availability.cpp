// Waiting for calls on the local network.
#include "controller/internet_availability.h"
#include "controller/internet_link_handles.h"
#include "controller/tessam.h"
#include "wire/invitation.h"

namespace tessam {

namespace {

// How often in a row reception restarts by itself after its listener failed.
constexpr int maximumListenerRestarts = 3;

}  // namespace

// An empty result covers both a missing address source and a computer without a private IPv4
// address; startAvailability treats the two alike and reports that there is no local network.
std::vector<std::string> Tessam::localIPv4() const {
    if (!services_.localAddresses) return {};
    return LocalAddressPicker::privateIPv4(services_.localAddresses());
}

std::string Tessam::displayName(const std::string& fallback) const {
    std::optional<std::string> computer;
    if (services_.computerName) computer = services_.computerName();
    return deviceID_.toStdString() + " · " + (computer && !computer->empty() ? *computer : fallback);
}

void Tessam::startAvailability() { startAvailability(std::nullopt); }

// A call during a session, while busy, with a listening link already held or before the identity
// exists does nothing, so callers may ask for reception again without checking first. In Internet
// mode the whole task passes to internetAvailability_.
void Tessam::startAvailability(std::optional<std::uint16_t> port) {
    if (session_.active || busy_ || incomingLink_ || !identity_) return;
    if (internetMode_) {
        internetAvailability_->start();
        return;
    }

    auto addresses = localIPv4();
    if (addresses.empty()) {
        setAvailabilityStatus(QStringLiteral("Sin red local para recibir llamadas."));
        return;
    }
    const std::string address = addresses.front();
    // Each period of reception gets its own random ID. The listening report carries a copy, and
    // handleListening drops it when the ID has changed since, so a late report cannot announce a
    // listener that was stopped.
    availabilityGeneration_ = Uuid::random();
    const Uuid period = availabilityGeneration_;
    const DeviceIdentity identity = *identity_;

    LanLinkSettings settings;
    settings.role = LinkRole::host;
    settings.secret = identity.pairingKey;
    settings.name = roomName();
    settings.serviceName = identity.serviceName();
    settings.hostID = identity.id();
    auto handle = services_.lanLinks->make(settings);

    setRole(Role::host);
    prepare(*handle, true);
    incomingLink_ = handle->link();
    // Registered before listen, so the report of the port finds its handler. It may arrive on
    // another thread and therefore only posts to the main queue; the weak reference lets the
    // controller go away meanwhile.
    handle->setOnListening([weak = weak_from_this(), queue = services_.mainQueue, period, address,
                            identity](std::uint16_t listening) {
        queue->post([weak, period, address, identity, listening] {
            if (auto self = weak.lock()) self->handleListening(listening, period, address, identity);
        });
    });
    // Without a requested port the last one that worked is used again, which keeps an invitation
    // already handed out pointing at the right port.
    handle->listen(port.value_or(listeningPort_));
}

void Tessam::stopAvailability() {
    // Renewed even when nothing is listening: a report already waiting in the queue then no longer
    // matches.
    availabilityGeneration_ = Uuid::random();
    // A retry left pending would start reception again after it was stopped on purpose.
    if (availabilityRetry_) {
        availabilityRetry_->cancel();
        availabilityRetry_.reset();
    }
    if (incomingLink_) {
        // Dropped before it is closed: its closing report is then not taken
        // for a failure of reception.
        auto listening = std::move(incomingLink_);
        listening->close();
    }
    setAvailable(false);
}

void Tessam::handleListening(std::uint16_t port, const Uuid& period, const std::string& address,
                             const DeviceIdentity& identity) {
    if (period != availabilityGeneration_) return;
    listeningPort_ = port;
    // Only a listener that really came up clears the count, so the limit applies to failures in a
    // row.
    listenerFailures_ = 0;
    setAvailable(true);
    setShareText(QString::fromStdString(Invitation(address, port, identity.pairingKey).text()));
    setAvailabilityStatus(QStringLiteral("Disponible para recibir llamadas"));
    setSessionLabel(QStringLiteral("Esperando llamada"));
    // Replaces the text only while it is still the preparing one; any other message, such as the
    // reason a call failed, stays readable.
    if (status_ == QString::fromUtf8(preparingStatus)) {
        setStatus(QStringLiteral("Listo para llamar por ID o enlace y recibir solicitudes."));
    }
}

// A close during a session ends that session. Otherwise it counts as a failure of reception: the
// link and receiver are dropped, the share text is emptied because its link leads nowhere now, and
// a restart is planned.
void Tessam::handleClosedReason(const std::string& reason, const std::weak_ptr<SessionLink>& closed) {
    if (session_.active) {
        endSession(reason);
        return;
    }
    // Only the listening link this controller still holds can have failed;
    // one it closed or dropped itself has nothing to report.
    auto link = closed.lock();
    if (!link || link != incomingLink_) return;

    incomingLink_.reset();
    // link_ may already belong to another connection, so it is cleared only when it is this same
    // link.
    if (link_ == link) link_.reset();
    if (receiver_) {
        receiver_->stop();
        receiver_.reset();
    }
    auto text = QString::fromStdString(reason);
    setAvailable(false);
    setShareText(QString());
    setAvailabilityStatus(text + QStringLiteral(" Pulsa Reintentar recepción."));
    setStatus(text);
    setSessionLabel(QStringLiteral("Recepción no disponible"));
    restartAfterListenerFailure(reason);
}

void Tessam::restartAfterListenerFailure(const std::string& reason) {
    // The listener died for a reason of its own: try again by ourselves, a
    // few times, on any free port once the old one cannot be had.
    if (++listenerFailures_ > maximumListenerRestarts || !services_.mainTimer) return;
    // These prefixes mark a failure to open the port itself. Port 0 asks the system for any free
    // one, and handleListening later stores the port actually obtained.
    if (reason.rfind("No se puede escuchar: ", 0) == 0 || reason.rfind("No se puede iniciar la sesión: ", 0) == 0) {
        listeningPort_ = 0;
    }
    // The wait grows with each failure: 0.5, 1.0, then 1.5. The fourth failure in a row returns
    // above and leaves the retry to the user.
    availabilityRetry_ = services_.mainTimer->after(0.5 * listenerFailures_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->availabilityRetry_.reset();
            self->startAvailability(std::nullopt);
        }
    });
}

// ---- Internet calls: what the helper reaches of the session -----------------

const std::map<std::string, InternetInvitation>& Tessam::internetInvitations() const {
    return internetAvailability_->invitations();
}

std::optional<std::string> Tessam::ownID() const {
    if (!identity_) return std::nullopt;
    return identity_->id();
}

// Needs identity_ to be set, which startAvailability checks before it asks for the name.
std::string Tessam::roomName() const {
    auto computer = services_.computerName ? services_.computerName() : std::nullopt;
    return identity_->displayID() + " · " + (computer && !computer->empty() ? *computer : "Mac");
}

// The Internet counterpart of the LAN setup in startAvailability. The generation is read after
// prepare, so the caller can compare later reports with the value in force for this link.
Uuid Tessam::receiveBy(InternetLinkHandle& handle) {
    setRole(Role::host);
    prepare(handle, true);
    incomingLink_ = handle.link();
    return generation_;
}

void Tessam::roomAdvertised(const QString& link, const QString& status) {
    setShareText(link);
    setAvailable(true);
    setAvailabilityStatus(status);
    setSessionLabel(QStringLiteral("Esperando llamada"));
}

// Reception stops first, since this computer now takes the guest role. A pairing key left from an
// earlier LAN call is cleared so that it is not tied to this host.
void Tessam::callBy(InternetLinkHandle& handle, const std::string& hostID) {
    stopAvailability();
    setRole(Role::guest);
    pendingPairingKey_.reset();
    expectedPeerID_ = hostID;
    prepare(handle, false);
}

}  // namespace tessam

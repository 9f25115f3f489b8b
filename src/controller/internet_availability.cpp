#include "controller/internet_availability.h"

#include <QUrl>

#include "controller/internet_link_handles.h"
#include "controller/tessam.h"

namespace tessam {

void InternetAvailability::start() {
    auto& t = tessam_;
    const QString endpoint = t.internetEndpoint_.trimmed();
    const QUrl url(endpoint, QUrl::StrictMode);
    if (endpoint.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        t.setAvailabilityStatus(QString::fromUtf8(noService));
        return;
    }
    // Without a maker of links no room is opened either.
    const InternetHostContext* context = t.services_.internetLinks ? t.internetHostContext() : nullptr;
    std::shared_ptr<InternetLinkHandle> handle;
    if (context) {
        InternetCallSettings settings;
        auto computer = t.services_.computerName ? t.services_.computerName() : std::nullopt;
        settings.name = t.identity_->displayID() + " · " + (computer && !computer->empty() ? *computer : "Mac");
        settings.requestRelay = t.internetRelayEnabled_;
        try {
            handle = t.services_.internetLinks->host(*context, settings);
        } catch (...) {
            handle.reset();
        }
    }
    if (!handle) {
        t.setAvailabilityStatus(QString::fromUtf8(invalidSettings));
        return;
    }
    t.setRole(Tessam::Role::host);
    t.prepare(*handle, true);
    t.incomingLink_ = handle->link();
    // Reports of an older room's link are told apart by the session they belong to.
    const Uuid session = t.generation_;
    handle->setOnInvitation([weak = t.weak_from_this(), queue = t.services_.mainQueue,
                             session](const std::string& linkText) {
        queue->post([weak, session, linkText] {
            if (auto self = weak.lock()) self->internetAvailability_->invited(linkText, session);
        });
    });
    t.setAvailabilityStatus(QString::fromUtf8(preparing));
    handle->start();
}

void InternetAvailability::invited(const std::string& linkText, const Uuid& session) {
    auto& t = tessam_;
    if (session != t.generation_) return;
    t.setShareText(QString::fromStdString(linkText));
    t.setAvailable(true);
    t.setAvailabilityStatus(QString::fromUtf8(waiting));
    t.setSessionLabel(QStringLiteral("Esperando llamada"));
}

void InternetAvailability::join(const InternetInvitation& invitation) {
    auto& t = tessam_;
    if (t.identity_ && invitation.hostID == t.identity_->id()) {
        t.setStatus(QString::fromUtf8(ownLink));
        return;
    }
    std::shared_ptr<InternetLinkHandle> handle;
    if (t.services_.internetLinks) {
        InternetCallSettings settings;
        settings.name = t.displayName("Mac");
        settings.requestRelay = t.internetRelayEnabled_;
        try {
            handle = t.services_.internetLinks->guest(invitation, settings);
        } catch (...) {
            handle.reset();
        }
    }
    if (!handle) {
        t.setStatus(QString::fromUtf8(invalidLink));
        return;
    }
    t.stopAvailability();
    t.setRole(Tessam::Role::guest);
    t.pendingPairingKey_.reset();
    t.expectedPeerID_ = invitation.hostID;
    invitations_[invitation.hostID] = invitation;
    t.prepare(*handle, false);
    handle->start();
}

const InternetInvitation* InternetAvailability::remembered(const std::string& digits) const {
    auto found = invitations_.find(digits);
    return found == invitations_.end() ? nullptr : &found->second;
}

}  // namespace tessam

namespace tessam {

const std::map<std::string, InternetInvitation>& Tessam::internetInvitations() const {
    return internetAvailability_->invitations();
}

}  // namespace tessam

/*
 * Opens a room as host or joins one as guest: the factory makes a link, the session takes it over,
 * and only then is it started. A failure before the hand-over ends in a text for the user, with no
 * call or reception begun. The host's invitation arrives later through the main queue and counts
 * only while its session is still the current one.
 */
#include "controller/internet_availability.h"

#include <QUrl>

#include "base/main_queue.h"
#include "controller/internet_link_handles.h"

namespace tessam {

InternetAvailability::InternetAvailability(Session& session, std::shared_ptr<InternetLinkFactory> links,
                                           std::shared_ptr<MainQueue> queue)
    : session_(session), links_(std::move(links)), queue_(std::move(queue)) {}

void InternetAvailability::start() {
    const QString endpoint = session_.roomEndpoint().trimmed();
    const QUrl url(endpoint, QUrl::StrictMode);
    // The scheme needs its own test: QUrl takes text such as "example.org/room" as a valid
    // relative reference with an empty scheme.
    if (endpoint.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        session_.showAvailability(QString::fromUtf8(noService));
        return;
    }
    // Without a maker of links no room is opened either.
    const InternetHostContext* context = links_ ? session_.hostRoom() : nullptr;
    std::shared_ptr<InternetLinkHandle> handle;
    if (context) {
        InternetCallSettings settings;
        settings.name = session_.roomName();
        settings.requestRelay = session_.relayWanted();
        try {
            handle = links_->host(*context, settings);
        } catch (...) {
            handle.reset();
        }
    }
    if (!handle) {
        session_.showAvailability(QString::fromUtf8(invalidSettings));
        return;
    }
    // Reports of an older room's link are told apart by the session they belong to.
    const Uuid session = session_.receiveBy(*handle);
    // The callback holds a weak reference, so a link that outlives this object neither keeps it
    // alive nor calls into it.
    handle->setOnInvitation([weak = weak_from_this(), queue = queue_, session](const std::string& linkText) {
        queue->post([weak, session, linkText] {
            if (auto self = weak.lock()) self->invited(linkText, session);
        });
    });
    session_.showAvailability(QString::fromUtf8(preparing));
    handle->start();
}

void InternetAvailability::invited(const std::string& linkText, const Uuid& session) {
    if (session != session_.currentGeneration()) return;
    session_.roomAdvertised(QString::fromStdString(linkText), QString::fromUtf8(waiting));
}

void InternetAvailability::join(const InternetInvitation& invitation) {
    // Without an identity ownID() is none, which equals no host ID, so the join goes on.
    if (invitation.hostID == session_.ownID()) {
        session_.showStatus(QString::fromUtf8(ownLink));
        return;
    }
    std::shared_ptr<InternetLinkHandle> handle;
    if (links_) {
        InternetCallSettings settings;
        settings.name = session_.callerName();
        settings.requestRelay = session_.relayWanted();
        try {
            handle = links_->guest(invitation, settings);
        } catch (...) {
            handle.reset();
        }
    }
    if (!handle) {
        session_.showStatus(QString::fromUtf8(invalidLink));
        return;
    }
    // Reached only once a link was made, so a refused invitation is not remembered; joining the
    // same host again replaces its entry.
    invitations_[invitation.hostID] = invitation;
    session_.callBy(*handle, invitation.hostID);
    handle->start();
}

const InternetInvitation* InternetAvailability::remembered(const std::string& digits) const {
    // The returned pointer survives later joins, since std::map keeps its nodes in place.
    auto found = invitations_.find(digits);
    return found == invitations_.end() ? nullptr : &found->second;
}

}  // namespace tessam

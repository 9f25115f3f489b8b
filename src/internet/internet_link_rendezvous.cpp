/*
 * Trades sealed lane descriptions between host and guest through the rendezvous service. Local
 * descriptions gather in collect() until the set is complete, then leave as the host's offer or
 * the guest's answer. The host publishes and polls until an answer comes; the guest fetches the
 * offer first, because applying it supplies the generation its own answer must carry. Requests
 * pass through signal(), which brings replies back to the link's queue, and failures without their
 * own handler end in signalingFailed().
 */
#include "internet/internet_link.h"

#include <stdexcept>

namespace tessam {

void InternetLink::signal(std::string operation, std::string token, std::map<std::string, std::string> fields,
                          std::function<void(const RendezvousResult::Reply&)> then,
                          std::function<void(int status)> failed) {
    std::weak_ptr<InternetLink> weak = weak_from_this();
    settings_.rendezvous->request(
        std::move(operation), std::move(token), std::move(fields),
        [weak, then = std::move(then), failed = std::move(failed)](RendezvousResult result) {
            auto self = weak.lock();
            if (!self) return;
            // Handlers capture a raw `this`; that holds because they run only inside later(),
            // which keeps a strong reference for the length of the call.
            self->later([result = std::move(result), then, failed](InternetLink& link) {
                if (link.closed_) return;
                if (result.reply) {
                    then(*result.reply);
                } else if (failed) {
                    failed(result.status);
                } else {
                    link.signalingFailed(result.status);
                }
            });
        });
}

void InternetLink::collect(RTCLane lane, std::string sdp) {
    if (closed_) return;
    // Keyed by lane, so a second description for the same lane replaces the first and does not
    // count towards the five.
    descriptions_[std::string(rawValue(lane))] = std::move(sdp);
    // The set is sent once, when all five lanes have theirs.
    if (descriptions_.size() != std::size(allRTCLanes) || published_) return;
    // Set before validation and sending, so a description that arrives late cannot start a second
    // publication.
    published_ = true;
    LaneDescriptions set(generation_, room_.hostID, descriptions_);
    if (!set.isValid()) {
        fail(invalidDescription);
        return;
    }
    if (role_ == Role::host) {
        publish(set);
    } else {
        answer(set);
    }
}

void InternetLink::publish(const LaneDescriptions& set) {
    std::string offer;
    try {
        // The offer is sealed without an expected generation, as the guest cannot know it yet;
        // fetchOffer() opens it the same way.
        offer = settings_.sealer->seal(set, "offer", std::nullopt);
    } catch (...) {
        // Local sealing failures use status 0, which signalingFailed() reports as an unreachable
        // service.
        signalingFailed(0);
        return;
    }
    const auto generation = set.generation.string();
    signal(
        "publish", secrets_->ownerToken, {{"generation", generation}, {"offer", offer}},
        [this](const RendezvousResult::Reply&) { publishedOffer(); },
        [this, generation, offer](int status) {
            // The service does not know the room yet: make it, with both tokens.
            if (status != 404) {
                signalingFailed(status);
                return;
            }
            // Creating needs the pilot key, where publishing needs the owner token. No failure
            // handler is passed, so a 409 here goes straight to signalingFailed() and ends the
            // link with invitationInUse.
            signal("create", secrets_->pilotKey,
                   {{"generation", generation},
                    {"offer", offer},
                    {"ownerToken", secrets_->ownerToken},
                    {"guestToken", room_.guestToken}},
                   [this](const RendezvousResult::Reply&) { publishedOffer(); });
        });
}

void InternetLink::publishedOffer() {
    if (onInvitation) onInvitation(room_.linkText);
    if (onStatus) onStatus(reachable);
    pollAnswer();
}

void InternetLink::pollAnswer() {
    const Uuid generation = generation_;
    signal("poll-owner", secrets_->ownerToken, {}, [this, generation](const RendezvousResult::Reply& reply) {
        if (!reply.answer) {
            std::weak_ptr<InternetLink> weak = weak_from_this();
            // The next poll is scheduled only after an empty reply, so polls never overlap. At the
            // default interval, a reply handled at 5.2 s leads to the next request at 6.2 s.
            pollWait_ = environment_.scheduler->after(queue_, environment_.timing.pollInterval, [weak] {
                auto self = weak.lock();
                if (self && !self->closed_) self->pollAnswer();
            });
            return;
        }
        LaneDescriptions set;
        try {
            // The generation of this attempt goes into opening the answer, matching the one the
            // guest sealed it with.
            set = settings_.sealer->open(*reply.answer, "answer", generation);
        } catch (...) {
            signalingFailed(0);
            return;
        }
        apply(set, "answer");
    });
}

void InternetLink::fetchOffer() {
    // Once: an invitation whose offer is not stored ends the attempt.
    signal("poll-guest", room_.guestToken, {}, [this](const RendezvousResult::Reply& reply) {
        LaneDescriptions set;
        try {
            // Thrown to share the catch below: a missing offer and one that cannot be opened end
            // the attempt alike.
            if (!reply.offer) throw std::runtime_error("no offer");
            set = settings_.sealer->open(*reply.offer, "offer", std::nullopt);
        } catch (...) {
            signalingFailed(0);
            return;
        }
        apply(set, "offer");
    });
}

void InternetLink::answer(const LaneDescriptions& set) {
    std::string sealed;
    try {
        sealed = settings_.sealer->seal(set, "answer", set.generation);
    } catch (...) {
        signalingFailed(0);
        return;
    }
    signal("answer", room_.guestToken, {{"generation", set.generation.string()}, {"answer", sealed}},
           [](const RendezvousResult::Reply&) {});
}

void InternetLink::apply(const LaneDescriptions& set, const std::string& type) {
    if (closed_ || appliedRemote_ || !set.isValid()) return;
    // The first valid set wins; later ones are ignored, so no peer gets a remote description
    // twice.
    appliedRemote_ = true;
    // The guest answers within the host's attempt.
    if (role_ == Role::guest) generation_ = set.generation;
    for (auto lane : allRTCLanes) {
        auto description = set.descriptions.find(std::string(rawValue(lane)));
        auto peer = peers_.find(lane);
        if (description != set.descriptions.end() && peer != peers_.end()) {
            peer->second->setRemote(description->second, type);
        }
    }
}

void InternetLink::signalingFailed(int status) {
    if (closed_) return;
    switch (status) {
        // A 404 has meaning only in publish(), which handles it there; from any other request it
        // falls to the default.
        case 403: fail(serviceRefusedKey); break;
        case 409: fail(invitationInUse); break;
        case 503: fail(serviceNotConfigured); break;
        default: fail(serviceUnreachable); break;
    }
}

}  // namespace tessam

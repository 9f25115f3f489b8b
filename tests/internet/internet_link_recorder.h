#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internet/internet_link.h"

namespace tessam::test {

// Records every callback of an InternetLink and lets a test wait on them.
class InternetLinkRecorder {
public:
    struct Events {
        std::vector<std::string> statuses;
        std::vector<std::string> closedReasons;
        std::vector<std::string> requests;
        std::vector<std::string> voiceStatuses;
        std::vector<std::string> invitations;
        std::vector<bool> fileStatuses;
        std::vector<Packet> packets;
        std::vector<Packet> filePackets;
        std::vector<std::string> order;  // callback names in firing order
        int secureReady = 0;
        int approved = 0;
        int backpressure = 0;
        int afterClosed = 0;  // callbacks that came after onClosedReason

        std::vector<Packet> packetsOf(PacketKind kind) const {
            std::vector<Packet> found;
            for (const auto& packet : packets)
                if (packet.kind == kind) found.push_back(packet);
            return found;
        }
        bool hasStatus(const std::string& text) const {
            return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
        }
    };

    explicit InternetLinkRecorder(const std::shared_ptr<InternetLink>& link) : state_(std::make_shared<State>()) {
        auto state = state_;
        link->onStatus = [state](const std::string& text) {
            state->record("status", [&](Events& e) { e.statuses.push_back(text); });
        };
        link->onClosedReason = [state](const std::string& text) {
            state->record("closedReason", [&](Events& e) { e.closedReasons.push_back(text); });
        };
        link->onRequest = [state](const std::string& text) {
            state->record("request", [&](Events& e) { e.requests.push_back(text); });
        };
        link->onVoiceStatus = [state](const std::string& text) {
            state->record("voiceStatus", [&](Events& e) { e.voiceStatuses.push_back(text); });
        };
        link->onInvitation = [state](const std::string& text) {
            state->record("invitation", [&](Events& e) { e.invitations.push_back(text); });
        };
        link->onFileStatus = [state](bool ready) {
            state->record("fileStatus", [&](Events& e) { e.fileStatuses.push_back(ready); });
        };
        link->onPacket = [state](const Packet& packet) {
            state->record("packet", [&](Events& e) { e.packets.push_back(packet); });
        };
        link->onFilePacket = [state](const Packet& packet) {
            state->record("filePacket", [&](Events& e) { e.filePackets.push_back(packet); });
        };
        link->onSecureReady = [state] { state->record("secureReady", [](Events& e) { ++e.secureReady; }); };
        link->onApproved = [state] { state->record("approved", [](Events& e) { ++e.approved; }); };
        link->onVideoBackpressure = [state] { state->record("backpressure", [](Events& e) { ++e.backpressure; }); };
    }

    Events events() const {
        std::lock_guard lock(state_->mutex);
        return state_->events;
    }

    bool waitFor(const std::function<bool(const Events&)>& condition, double seconds = 20) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                        [&] { return condition(state_->events); });
    }
    bool waitForSecure() const {
        return waitFor([](const Events& e) { return e.secureReady > 0 || !e.closedReasons.empty(); }) &&
               events().secureReady > 0;
    }
    bool waitForRequest() const {
        return waitFor([](const Events& e) { return !e.requests.empty() || !e.closedReasons.empty(); }) &&
               !events().requests.empty();
    }
    bool waitForApproved() const {
        return waitFor([](const Events& e) { return e.approved > 0 || !e.closedReasons.empty(); }) &&
               events().approved > 0;
    }
    std::optional<std::string> waitForClosed(double seconds = 20) const {
        if (!waitFor([](const Events& e) { return !e.closedReasons.empty(); }, seconds)) return std::nullopt;
        return events().closedReasons.front();
    }
    bool waitForPackets(PacketKind kind, std::size_t count) const {
        return waitFor([&](const Events& e) { return e.packetsOf(kind).size() >= count || !e.closedReasons.empty(); }) &&
               events().packetsOf(kind).size() >= count;
    }

private:
    struct State {
        template <typename F>
        void record(const char* name, F&& change) {
            {
                std::lock_guard lock(mutex);
                if (!events.closedReasons.empty()) ++events.afterClosed;
                events.order.push_back(name);
                change(events);
            }
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        Events events;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tessam::test

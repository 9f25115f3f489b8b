#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lan/lan_link.h"

namespace tessam::test {

// Records every callback of a LANLink, from whatever queue it fires on, and
// lets a test wait for a condition on what was recorded.
class LinkRecorder {
public:
    struct Events {
        std::vector<std::string> statuses;
        std::vector<std::string> closedReasons;
        std::vector<std::string> requests;
        std::vector<std::string> voiceStatuses;
        std::vector<bool> fileStatuses;
        std::vector<Packet> packets;
        std::vector<Packet> filePackets;
        std::vector<std::uint16_t> listening;
        std::vector<std::string> order;  // callback names in firing order
        int secureReady = 0;
        int approved = 0;
        int closed = 0;
        int backpressure = 0;
        bool calledOnCallerThread = false;

        std::size_t count(PacketKind kind) const {
            std::size_t n = 0;
            for (const auto& packet : packets) n += packet.kind == kind;
            return n;
        }
        bool hasStatus(const std::string& text) const {
            for (const auto& status : statuses) {
                if (status == text) return true;
            }
            return false;
        }
        bool hasStatusStartingWith(const std::string& text) const {
            for (const auto& status : statuses) {
                if (status.rfind(text, 0) == 0) return true;
            }
            return false;
        }
    };

    explicit LinkRecorder(const std::shared_ptr<LANLink>& link) : state_(std::make_shared<State>()) {
        state_->caller = std::this_thread::get_id();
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
        link->onFileStatus = [state](bool ready) {
            state->record("fileStatus", [&](Events& e) { e.fileStatuses.push_back(ready); });
        };
        link->onPacket = [state](const Packet& packet) {
            state->record("packet", [&](Events& e) { e.packets.push_back(packet); });
            if (state->onPacket) state->onPacket(packet);
        };
        link->onFilePacket = [state](const Packet& packet) {
            state->record("filePacket", [&](Events& e) { e.filePackets.push_back(packet); });
        };
        link->onListening = [state](std::uint16_t port) {
            state->record("listening", [&](Events& e) { e.listening.push_back(port); });
        };
        link->onSecureReady = [state] { state->record("secureReady", [](Events& e) { ++e.secureReady; }); };
        link->onApproved = [state] { state->record("approved", [](Events& e) { ++e.approved; }); };
        link->onClosed = [state] { state->record("closed", [](Events& e) { ++e.closed; }); };
        link->onVideoBackpressure = [state] { state->record("backpressure", [](Events& e) { ++e.backpressure; }); };
    }

    // Called on the link's queue after a packet is recorded; set it before the link starts.
    void setOnPacket(std::function<void(const Packet&)> handler) { state_->onPacket = std::move(handler); }

    Events events() const {
        std::lock_guard lock(state_->mutex);
        return state_->events;
    }

    bool waitFor(const std::function<bool(const Events&)>& condition, double seconds = 10) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                        [&] { return condition(state_->events); });
    }

    bool waitForListening(double seconds = 10) const {
        return waitFor([](const Events& e) { return !e.listening.empty() || !e.closedReasons.empty(); }, seconds) &&
               !events().listening.empty();
    }
    std::uint16_t port() const {
        auto e = events();
        return e.listening.empty() ? 0 : e.listening.back();
    }
    bool waitForApproved(double seconds = 10) const {
        return waitFor([](const Events& e) { return e.approved > 0 || !e.closedReasons.empty(); }, seconds) &&
               events().approved > 0;
    }
    bool waitForRequest(double seconds = 10) const {
        return waitFor([](const Events& e) { return !e.requests.empty() || !e.closedReasons.empty(); }, seconds) &&
               !events().requests.empty();
    }
    std::optional<std::string> waitForClosed(double seconds = 10) const {
        if (!waitFor([](const Events& e) { return !e.closedReasons.empty(); }, seconds)) return std::nullopt;
        return events().closedReasons.front();
    }
    bool waitForPackets(PacketKind kind, std::size_t count, double seconds = 10) const {
        return waitFor([&](const Events& e) { return e.count(kind) >= count || !e.closedReasons.empty(); }, seconds) &&
               events().count(kind) >= count;
    }

private:
    struct State {
        template <typename F>
        void record(const char* name, F&& change) {
            {
                std::lock_guard lock(mutex);
                if (std::this_thread::get_id() == caller) events.calledOnCallerThread = true;
                events.order.push_back(name);
                change(events);
            }
            changed.notify_all();
        }

        std::thread::id caller;
        std::mutex mutex;
        std::condition_variable changed;
        Events events;
        std::function<void(const Packet&)> onPacket;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tessam::test

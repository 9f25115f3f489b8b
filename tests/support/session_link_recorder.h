/*
 * Turns the callbacks of a session link into one growing record that a test can copy or wait on.
 * The constructor fills the link's callback slots with lambdas that share ownership of the state,
 * so one that fires after the recorder is gone still has a place to write. A firing callback takes
 * the mutex, updates the record and its order, then wakes the waiters, which test their conditions
 * again under the same mutex. Build the recorder before the link can fire, because the slots are
 * assigned without a lock.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wire/session_link.h"

namespace tessam::test {

// Records every callback of a session link, from whatever queue it fires on,
// and lets a test wait for a condition on what was recorded. It takes the
// callbacks of the session link contract; a link's recorder adds the link's
// own through `recorder`.
class SessionLinkRecorder {
public:
    // Plain data without a lock of its own: read it inside a wait condition or from the copy that
    // events() returns. The constructor's callbacks leave `listening`, `invitations`, `closed` and
    // `backpressure` untouched; these change when a further callback made with `recorder` changes
    // them.
    struct Events {
        std::vector<std::string> statuses;
        std::vector<std::string> closedReasons;
        std::vector<std::string> requests;
        std::vector<std::string> voiceStatuses;
        std::vector<std::string> invitations;
        std::vector<bool> fileStatuses;
        std::vector<Packet> packets;
        std::vector<Packet> filePackets;
        std::vector<std::uint16_t> listening;
        std::vector<std::string> order;  // callback names in firing order
        int secureReady = 0;
        int approved = 0;
        int closed = 0;
        int backpressure = 0;
        int afterClosed = 0;  // callbacks that came after onClosedReason
        bool calledOnCallerThread = false;

        std::size_t count(PacketKind kind) const {
            return static_cast<std::size_t>(
                std::count_if(packets.begin(), packets.end(), [kind](const Packet& p) { return p.kind == kind; }));
        }
        std::vector<Packet> packetsOf(PacketKind kind) const {
            std::vector<Packet> found;
            std::copy_if(packets.begin(), packets.end(), std::back_inserter(found),
                         [kind](const Packet& p) { return p.kind == kind; });
            return found;
        }
        bool hasStatus(const std::string& text) const {
            return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
        }
        // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
        // test that does not scan the rest of each status.
        bool hasStatusStartingWith(const std::string& text) const {
            return std::any_of(statuses.begin(), statuses.end(),
                               [&](const std::string& status) { return status.rfind(text, 0) == 0; });
        }
    };

    // `defaultWait`: how long the waits below wait unless told, in seconds.
    SessionLinkRecorder(SessionLink& link, double defaultWait)
        : state_(std::make_shared<State>()), defaultWait_(defaultWait) {
        // The thread that builds the recorder is the one later callbacks are compared with, so
        // build it on the thread whose calls into the link are under test.
        state_->caller = std::this_thread::get_id();
        link.onStatus = recorder<const std::string&>("status", [](Events& e, const std::string& text) { e.statuses.push_back(text); });
        link.onClosedReason =
            recorder<const std::string&>("closedReason", [](Events& e, const std::string& text) { e.closedReasons.push_back(text); });
        link.onRequest = recorder<const std::string&>("request", [](Events& e, const std::string& text) { e.requests.push_back(text); });
        link.onVoiceStatus =
            recorder<const std::string&>("voiceStatus", [](Events& e, const std::string& text) { e.voiceStatuses.push_back(text); });
        link.onFileStatus = recorder<bool>("fileStatus", [](Events& e, bool ready) { e.fileStatuses.push_back(ready); });
        auto state = state_;
        // Recording comes first and releases the mutex before the handler runs. The handler can
        // therefore call events() without a deadlock and finds its packet already there. A waiting
        // test may wake before the handler has finished.
        link.onPacket = [state](const Packet& packet) {
            state->record("packet", [&](Events& e) { e.packets.push_back(packet); });
            if (state->onPacket) state->onPacket(packet);
        };
        link.onFilePacket =
            recorder<const Packet&>("filePacket", [](Events& e, const Packet& packet) { e.filePackets.push_back(packet); });
        link.onSecureReady = recorder<>("secureReady", [](Events& e) { ++e.secureReady; });
        link.onApproved = recorder<>("approved", [](Events& e) { ++e.approved; });
    }

    // Called on the link's queue after a packet is recorded; set it before the link starts.
    void setOnPacket(std::function<void(const Packet&)> handler) { state_->onPacket = std::move(handler); }

    // Two calls in a row may see different states, so take one copy when several fields have to
    // agree with each other.
    Events events() const {
        std::lock_guard lock(state_->mutex);
        return state_->events;
    }

    // Returns at once when the record already meets the condition, otherwise tests it again after
    // each callback, and gives its last value on timeout. The condition runs with the mutex held,
    // so it must look at its argument and not call events(), port() or another wait.
    bool waitFor(const std::function<bool(const Events&)>& condition, std::optional<double> seconds = {}) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds.value_or(defaultWait_)),
                                        [&] { return condition(state_->events); });
    }
    // Each of these also stops waiting when the link ends first.
    bool waitForListening(std::optional<double> seconds = {}) const {
        return waitUntilEnded([](const Events& e) { return !e.listening.empty(); }, seconds);
    }
    // The newest value when there are several, and 0 while none has been recorded.
    std::uint16_t port() const {
        auto e = events();
        return e.listening.empty() ? 0 : e.listening.back();
    }
    bool waitForSecure(std::optional<double> seconds = {}) const {
        return waitUntilEnded([](const Events& e) { return e.secureReady > 0; }, seconds);
    }
    bool waitForRequest(std::optional<double> seconds = {}) const {
        return waitUntilEnded([](const Events& e) { return !e.requests.empty(); }, seconds);
    }
    bool waitForApproved(std::optional<double> seconds = {}) const {
        return waitUntilEnded([](const Events& e) { return e.approved > 0; }, seconds);
    }
    // Counts from the start of the record, not from this call: after three packets of a kind,
    // waiting for two more means passing 5.
    bool waitForPackets(PacketKind kind, std::size_t count, std::optional<double> seconds = {}) const {
        return waitUntilEnded([kind, count](const Events& e) { return e.count(kind) >= count; }, seconds);
    }
    // Uses waitFor directly, since here the end of the link is the goal and not a reason to give
    // up. The first reason is returned even when more follow; a timeout gives nullopt.
    std::optional<std::string> waitForClosed(std::optional<double> seconds = {}) const {
        if (!waitFor([](const Events& e) { return !e.closedReasons.empty(); }, seconds)) return std::nullopt;
        return events().closedReasons.front();
    }

protected:
    // A callback taking `Args` that records `name` and applies `change` to the
    // events with those arguments.
    template <typename... Args, typename Change>
    std::function<void(Args...)> recorder(const char* name, Change change) {
        // Holds the state and not `this`, so the callback does not depend on the recorder's
        // lifetime. `name` is kept as a bare pointer and has to outlive the callback, as a string
        // literal does. `change` runs under the mutex and must not call back into the recorder.
        return [state = state_, name, change](Args... args) {
            state->record(name, [&](Events& e) { change(e, args...); });
        };
    }

private:
    struct State {
        template <typename F>
        void record(const char* name, F&& change) {
            {
                std::lock_guard lock(mutex);
                if (std::this_thread::get_id() == caller) events.calledOnCallerThread = true;
                // Tested before `change` runs, so the first closedReason does not count itself:
                // closedReason, status, closedReason leaves afterClosed at 2.
                if (!events.closedReasons.empty()) ++events.afterClosed;
                events.order.push_back(name);
                change(events);
            }
            // Notified after the lock is released, so a woken waiter does not run straight into a
            // mutex still held here.
            changed.notify_all();
        }

        std::thread::id caller;
        std::mutex mutex;
        std::condition_variable changed;
        Events events;
        // Read without the mutex on whatever thread delivers packets, which is why it has to be
        // set before the link starts.
        std::function<void(const Packet&)> onPacket;
    };

    // The wait ends on either event, and the second test tells which one it was. With two packets
    // wanted, one received and then a closedReason, the wait stops early and 1 >= 2 gives false
    // without using up the timeout. When the goal was reached before the close, the result is
    // still true.
    bool waitUntilEnded(const std::function<bool(const Events&)>& reached, std::optional<double> seconds) const {
        return waitFor([&](const Events& e) { return reached(e) || !e.closedReasons.empty(); }, seconds) &&
               reached(events());
    }

    std::shared_ptr<State> state_;
    double defaultWait_;
};

}  // namespace tessam::test

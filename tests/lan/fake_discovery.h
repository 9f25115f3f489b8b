/*
 * Stands in for service discovery with tables in memory, which the test fills and inspects while
 * the code under test advertises, browses and resolves. Advertising and browsing add an entry
 * under a fresh id, and the returned handle removes it when destroyed. Tables, counters and their
 * mutex live in one shared state that each handle also owns, so a handle may outlive the discovery
 * object. Resolving answers inside the call itself, whereas browse events come only when the test
 * raises them.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lan/service_discovery.h"

namespace tessam::test {

// Discovery without a network: the test plays the daemon. Browse events are
// raised by the test; resolving answers from a table the test fills.
class FakeDiscovery final : public ServiceDiscovery {
public:
    struct Advertised {
        std::string name;
        std::string type;
        std::uint16_t port;
    };

    std::unique_ptr<ServiceRegistration> advertise(const std::string& name, const std::string& type,
                                                   std::uint16_t port) override {
        std::lock_guard lock(state_->mutex);
        // Advertisements and browses draw on the same counter, so ids are not reused and
        // advertising one name twice gives two entries, each removed by its own handle.
        const int id = ++state_->next;
        state_->advertised[id] = {name, type, port};
        return std::make_unique<Handle<ServiceRegistration>>(state_, [id](State& s) { s.advertised.erase(id); });
    }

    std::unique_ptr<ServiceBrowse> browse(const std::string& type, ServiceBrowseEvents events) override {
        std::lock_guard lock(state_->mutex);
        const int id = ++state_->next;
        state_->browses[id] = {type, std::move(events)};
        return std::make_unique<Handle<ServiceBrowse>>(state_, [id](State& s) { s.browses.erase(id); });
    }

    std::unique_ptr<ServiceResolve> resolve(
        const ServiceEndpoint& endpoint,
        std::function<void(std::optional<ResolvedService>, const std::string&)> done) override {
        std::optional<ResolvedService> result;
        {
            std::lock_guard lock(state_->mutex);
            // Failed lookups count too: with only "A" in the table, resolving "A" and then "B"
            // makes the count 2, and "B" gets no result and "Timeout reached".
            ++state_->resolves;
            auto found = state_->addresses.find(endpoint.name);
            if (found != state_->addresses.end()) result = found->second;
        }
        // Called after the mutex is released, so the callback may use this object again. It runs
        // before the caller has received the handle.
        done(result, result ? "" : "Timeout reached");
        return std::make_unique<Handle<ServiceResolve>>(state_, [](State&) {});
    }

    void setAddress(const std::string& name, ResolvedService service) {
        std::lock_guard lock(state_->mutex);
        state_->addresses[name] = service;
    }

    std::vector<Advertised> advertised() const {
        std::lock_guard lock(state_->mutex);
        std::vector<Advertised> out;
        // The map is ordered by id, so the result follows the order of advertising.
        for (auto& [id, a] : state_->advertised) out.push_back(a);
        return out;
    }
    std::size_t browseCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->browses.size();
    }
    int resolveCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->resolves;
    }

    // Raise an event on every running browse, as the daemon's thread would.
    void results(const std::vector<ServiceEndpoint>& endpoints) {
        raise([&](ServiceBrowseEvents& e) {
            // A browse may leave handlers empty; calling an empty std::function would throw.
            if (e.onResults) e.onResults(endpoints);
        });
    }
    void waiting(const std::string& description) {
        raise([&](ServiceBrowseEvents& e) {
            if (e.onWaiting) e.onWaiting(description);
        });
    }
    void failed(const std::string& description) {
        raise([&](ServiceBrowseEvents& e) {
            if (e.onFailed) e.onFailed(description);
        });
    }

private:
    struct Browse {
        std::string type;
        ServiceBrowseEvents events;
    };
    struct State {
        std::mutex mutex;
        int next = 0;
        int resolves = 0;
        std::map<int, Advertised> advertised;
        std::map<int, Browse> browses;
        std::map<std::string, ResolvedService> addresses;
    };
    // Ties an entry's life to the interface object the caller holds; one template serves
    // registrations, browses and resolves, differing only in the release step.
    template <typename Base>
    struct Handle final : Base {
        Handle(std::shared_ptr<State> state, std::function<void(State&)> release)
            : state(std::move(state)), release(std::move(release)) {}
        ~Handle() override {
            // The lock is let go at the end of this body, before the state member is dropped, so
            // the mutex outlives its use even when this is the last owner.
            std::lock_guard lock(state->mutex);
            release(*state);
        }
        std::shared_ptr<State> state;
        std::function<void(State&)> release;
    };

    // Handlers run with the mutex held, so once a browse handle's destructor has returned, none of
    // its handlers is running or will run. For the same reason a handler must not call back into
    // this object or destroy a handle on its own thread: the mutex is not recursive.
    template <typename F>
    void raise(F&& event) {
        std::lock_guard lock(state_->mutex);  // like the poll lock: a handle waits for the event
        for (auto& [id, browse] : state_->browses) event(browse.events);
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessam::test

/*
 * Plays service discovery in memory, with a table of advertised names in place of the network.
 * Advertising or withdrawing a name posts the full list for its type to the browses of that type;
 * a resolve looks its answer up at once and posts it. Callbacks go through deliver onto one serial
 * queue, where the handle's lock and alive flag decide whether they still run. The discovery's own
 * mutex guards the tables and is not held while callbacks run, so a callback may call back into
 * the discovery.
 */
#include "support/fake_discovery.h"

#include <algorithm>
#include <future>

namespace tessam::test {

// Alive until its owner drops it; no callback starts after that.
struct FakeDiscovery::Handle {
    std::mutex mutex;
    bool alive = true;
};

namespace {

// What the discovery hands out. Dropping it waits for an event being
// delivered, as a daemon's poll lock does, and ends the operation.
template <typename Base>
class Owned final : public Base {
public:
    Owned(std::shared_ptr<std::mutex> guard, std::shared_ptr<bool> alive, std::function<void()> onDrop)
        : guard_(std::move(guard)), alive_(std::move(alive)), onDrop_(std::move(onDrop)) {}
    ~Owned() override {
        {
            // A callback runs with this same lock held, so the drop waits for it to end, and
            // queued ones then find alive false. The lock is not recursive: a handle must not be
            // dropped inside its own callback. It is released before onDrop_, which may take the
            // discovery's mutex.
            std::lock_guard lock(*guard_);
            *alive_ = false;
        }
        if (onDrop_) onDrop_();
    }

private:
    std::shared_ptr<std::mutex> guard_;
    std::shared_ptr<bool> alive_;
    std::function<void()> onDrop_;
};

// Handle is a template parameter because the real type is private to FakeDiscovery and cannot be
// named here. The two pointers share ownership of the whole handle while pointing at its fields,
// so the lock outlives whichever side lets go first.
template <typename Base, typename Handle>
std::unique_ptr<Base> ownedBy(const std::shared_ptr<Handle>& handle, std::function<void()> onDrop) {
    return std::make_unique<Owned<Base>>(std::shared_ptr<std::mutex>(handle, &handle->mutex),
                                         std::shared_ptr<bool>(handle, &handle->alive), std::move(onDrop));
}

}  // namespace

void FakeDiscovery::deliver(std::shared_ptr<Handle> handle, std::function<void()> work) {
    queue_.post([handle, work = std::move(work)] {
        std::lock_guard lock(handle->mutex);
        // Checked when the work runs, not when it is posted, so an event already queued at the
        // drop is skipped.
        if (handle->alive) work();
    });
}

std::unique_ptr<ServiceRegistration> FakeDiscovery::advertise(const std::string& name, const std::string& type,
                                                              std::uint16_t port) {
    {
        std::lock_guard lock(mutex_);
        entries_[name] = Advertised{name, type, port};
    }
    // Outside the block above because changed locks the same mutex itself.
    changed(type);
    auto handle = std::make_shared<Handle>();
    // A weak reference, since the registration may outlive the discovery; the drop then has no
    // table left to update.
    return ownedBy<ServiceRegistration>(handle, [weak = weak_from_this(), name, type] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            self->entries_.erase(name);
        }
        self->changed(type);
    });
}

std::vector<ServiceEndpoint> FakeDiscovery::resultsOf(const std::string& type) const {
    std::vector<ServiceEndpoint> results;
    for (const auto& [name, entry] : entries_)
        if (entry.type == type) results.push_back(ServiceEndpoint{name, type, "local", -1});
    return results;
}

void FakeDiscovery::changed(const std::string& type) {
    std::lock_guard lock(mutex_);
    // Listed and posted under one lock, so browses get the lists in the order the table changed.
    // Each event carries the complete list: after A, advertising B sends A and B, and withdrawing
    // A sends B.
    auto results = resultsOf(type);
    for (auto& browser : browsers_) {
        if (browser.type != type) continue;
        deliver(browser.handle, [onResults = browser.events.onResults, results] {
            if (onResults) onResults(results);
        });
    }
}

std::unique_ptr<ServiceBrowse> FakeDiscovery::browse(const std::string& type, ServiceBrowseEvents events) {
    auto handle = std::make_shared<Handle>();
    {
        // Joining the browsers and posting the first list happen under one lock, so a change made
        // meanwhile can neither be missed nor arrive ahead of that list. An empty list is posted
        // too.
        std::lock_guard lock(mutex_);
        browsers_.push_back({type, events, handle});
        deliver(handle, [onResults = events.onResults, results = resultsOf(type)] {
            if (onResults) onResults(results);
        });
    }
    return ownedBy<ServiceBrowse>(handle, [weak = weak_from_this(), handle] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        std::erase_if(self->browsers_, [&](const Browser& browser) { return browser.handle == handle; });
    });
}

std::unique_ptr<ServiceResolve> FakeDiscovery::resolve(
    const ServiceEndpoint& endpoint,
    std::function<void(std::optional<ResolvedService> result, const std::string& error)> done) {
    auto handle = std::make_shared<Handle>();
    std::optional<ResolvedService> result;
    {
        std::lock_guard lock(mutex_);
        ++resolves_;
        // A service set by setAddress wins and is returned whole. Otherwise an advertised name
        // gives its own port with the loopback address, or the one from resolveTo; advertised on
        // 4000, it resolves to port 4000 either way. A name known to resolveTo alone is not found.
        // The type is not compared.
        if (auto service = services_.find(endpoint.name); service != services_.end()) {
            result = service->second;
        } else if (auto found = entries_.find(endpoint.name); found != entries_.end()) {
            ResolvedService service;
            service.address = {127, 0, 0, 1};
            if (auto address = addresses_.find(endpoint.name); address != addresses_.end())
                service.address = address->second;
            service.port = found->second.port;
            result = service;
        }
    }
    deliver(handle, [done = std::move(done), result] { done(result, result ? "" : "Timeout reached"); });
    return ownedBy<ServiceResolve>(handle, nullptr);
}

void FakeDiscovery::setAddress(const std::string& name, ResolvedService service) {
    std::lock_guard lock(mutex_);
    services_[name] = service;
}

void FakeDiscovery::resolveTo(const std::string& name, std::array<std::uint8_t, 4> address) {
    std::lock_guard lock(mutex_);
    addresses_[name] = address;
}

std::vector<FakeDiscovery::Advertised> FakeDiscovery::advertised() const {
    std::lock_guard lock(mutex_);
    std::vector<Advertised> out;
    for (const auto& [name, entry] : entries_) out.push_back(entry);
    return out;
}

std::size_t FakeDiscovery::browseCount() const {
    std::lock_guard lock(mutex_);
    return browsers_.size();
}

int FakeDiscovery::resolveCount() const {
    std::lock_guard lock(mutex_);
    return resolves_;
}

void FakeDiscovery::raise(const std::function<void(ServiceBrowseEvents&)>& event) {
    // Shared because the posted function must be copyable, which a promise is not.
    auto delivered = std::make_shared<std::promise<void>>();
    {
        std::lock_guard lock(mutex_);
        for (auto& browser : browsers_) {
            deliver(browser.handle, [event, events = browser.events]() mutable { event(events); });
        }
    }
    // The queue runs in order, so this marker runs after the events posted above. The mutex is
    // free by now, as a callback may need it. Calling this from the discovery's own queue would
    // wait forever.
    queue_.post([delivered] { delivered->set_value(); });
    delivered->get_future().wait();
}

void FakeDiscovery::results(const std::vector<ServiceEndpoint>& endpoints) {
    // Reaches browses of whatever type and leaves the table as it is. Capturing the argument by
    // reference works because raise returns after delivery.
    raise([&](ServiceBrowseEvents& e) {
        if (e.onResults) e.onResults(endpoints);
    });
}

void FakeDiscovery::waiting(const std::string& description) {
    raise([&](ServiceBrowseEvents& e) {
        if (e.onWaiting) e.onWaiting(description);
    });
}

void FakeDiscovery::failed(const std::string& description) {
    raise([&](ServiceBrowseEvents& e) {
        if (e.onFailed) e.onFailed(description);
    });
}

}  // namespace tessam::test

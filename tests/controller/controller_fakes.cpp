/*
 * Plays network service discovery inside one process: advertised names sit in a map, and a change
 * sends the browsers of that type the whole list again. Answers are posted to queue_ together with
 * a handle, which the object given to the caller shares; dropping that object clears the handle's
 * flag, so answers still queued are skipped. mutex_ guards the entries, addresses and browsers.
 */
#include "controller/controller_fakes.h"

#include <algorithm>

namespace tessam {

// Alive until its owner drops it; no callback starts after that.
struct FakeServiceDiscovery::Handle {
    std::mutex mutex;
    bool alive = true;
};

namespace {

// What the discovery hands out: the owner's handle. Dropping it ends the operation.
template <typename Base>
class Owned final : public Base {
public:
    Owned(std::shared_ptr<std::mutex> guard, std::shared_ptr<bool> alive, std::function<void()> onDrop)
        : guard_(std::move(guard)), alive_(std::move(alive)), onDrop_(std::move(onDrop)) {}
    ~Owned() override {
        {
            // Taking the guard waits for a callback running on another thread, so the flag changes
            // either before a callback starts or after it ends. The block releases it before
            // onDrop_ takes the discovery's own mutex.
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

}  // namespace

void FakeServiceDiscovery::deliver(std::shared_ptr<Handle> handle, std::function<void()> work) {
    queue_.post([handle, work = std::move(work)] {
        // Held for the whole of work, which is what makes a drop wait. The captured handle keeps
        // this mutex alive when the owner is already gone.
        std::lock_guard lock(handle->mutex);
        if (handle->alive) work();
    });
}

std::unique_ptr<ServiceRegistration> FakeServiceDiscovery::advertise(const std::string& name, const std::string& type,
                                                                     std::uint16_t port) {
    {
        std::lock_guard lock(mutex_);
        // Entries are keyed by name alone, so advertising a name again replaces its type and port.
        entries_[name] = Entry{type, port};
    }
    // Takes mutex_ itself, so the block above has to release it first.
    changed(type);
    // A weak pointer lets a registration outlive the discovery; dropping it then does nothing.
    std::weak_ptr<FakeServiceDiscovery> weak = weak_from_this();
    auto guard = std::make_shared<std::mutex>();
    auto alive = std::make_shared<bool>(true);
    return std::make_unique<Owned<ServiceRegistration>>(guard, alive, [weak, name, type] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            self->entries_.erase(name);
        }
        self->changed(type);
    });
}

// Takes no lock: the caller must hold mutex_.
std::vector<ServiceEndpoint> FakeServiceDiscovery::resultsOf(const std::string& type) const {
    std::vector<ServiceEndpoint> results;
    for (const auto& [name, entry] : entries_)
        if (entry.type == type) results.push_back(ServiceEndpoint{name, type, "local", -1});
    return results;
}

void FakeServiceDiscovery::changed(const std::string& type) {
    std::lock_guard lock(mutex_);
    auto results = resultsOf(type);
    for (auto& browser : browsers_) {
        if (browser.type != type) continue;
        deliver(browser.handle, [onResults = browser.events.onResults, results] {
            if (onResults) onResults(results);
        });
    }
}

std::unique_ptr<ServiceBrowse> FakeServiceDiscovery::browse(const std::string& type, ServiceBrowseEvents events) {
    auto handle = std::make_shared<Handle>();
    {
        std::lock_guard lock(mutex_);
        browsers_.push_back({type, events, handle});
        // Posted under the same lock that adds the browser, so no change can fall between the two
        // and later lists are queued after this first one.
        deliver(handle, [onResults = events.onResults, results = resultsOf(type)] {
            if (onResults) onResults(results);
        });
    }
    std::weak_ptr<FakeServiceDiscovery> weak = weak_from_this();
    // Points at the mutex but shares ownership of the whole Handle, so the owner and deliver use
    // the same mutex and flag.
    auto guard = std::shared_ptr<std::mutex>(handle, &handle->mutex);
    auto alive = std::shared_ptr<bool>(handle, &handle->alive);
    return std::make_unique<Owned<ServiceBrowse>>(guard, alive, [weak, handle] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        std::erase_if(self->browsers_, [&](const Browser& browser) { return browser.handle == handle; });
    });
}

std::unique_ptr<ServiceResolve> FakeServiceDiscovery::resolve(
    const ServiceEndpoint& endpoint,
    std::function<void(std::optional<ResolvedService> result, const std::string& error)> done) {
    auto handle = std::make_shared<Handle>();
    std::optional<ResolvedService> result;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(endpoint.name);
        if (found != entries_.end()) {
            ResolvedService service;
            service.address = {127, 0, 0, 1};
            if (auto address = addresses_.find(endpoint.name); address != addresses_.end())
                service.address = address->second;
            service.port = found->second.port;
            result = service;
        }
    }
    // The answer is settled at the time of the call: a name advertised before the queue runs this
    // still gives "no such service".
    deliver(handle, [done = std::move(done), result] { done(result, result ? "" : "no such service"); });
    auto guard = std::shared_ptr<std::mutex>(handle, &handle->mutex);
    auto alive = std::shared_ptr<bool>(handle, &handle->alive);
    return std::make_unique<Owned<ServiceResolve>>(guard, alive, nullptr);
}

void FakeServiceDiscovery::resolveTo(const std::string& name, std::array<std::uint8_t, 4> address) {
    std::lock_guard lock(mutex_);
    addresses_[name] = address;
}

std::vector<std::string> FakeServiceDiscovery::advertisedNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries_) names.push_back(name);
    return names;
}

}  // namespace tessam

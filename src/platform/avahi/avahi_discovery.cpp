/*
 * Publishes, browses and resolves services by turning each request into a handle that follows the
 * state of the shared Avahi client. A handle is built, then begin registers it with the client
 * thread, which tells it at once whether the client is running, waiting or failed. It creates its
 * Avahi object when the client runs, forgets it when the client goes, and creates another when a
 * new client runs. Results travel from Avahi's callbacks on the poll thread to the caller's
 * functions, with the poll lock held. Destroying the handle takes the same lock, so it must happen
 * on another thread.
 */
#include "platform/avahi/avahi_discovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>

#include "platform/avahi/avahi_client_thread.h"
#include "platform/avahi/avahi_failure.h"

namespace tessam {

namespace {

// A handle that registers its operation with the client thread and, when
// released, unregisters it and frees its Avahi objects under the lock.
template <typename Base>
class Operation : public Base, public AvahiOperation {
public:
    explicit Operation(std::shared_ptr<AvahiClientThread> thread) : thread_(std::move(thread)) {}

    // Kept out of the constructor because add may call clientRunning, clientWaiting or
    // clientFailed immediately, and those need the finished derived object. The caller's functions
    // can therefore run on the calling thread, before it has received the handle.
    void begin() {
        AvahiClientThread::Lock lock(*thread_);
        thread_->add(this);
    }

    ~Operation() override {}

protected:
    // Each final class calls this from its own destructor: by the time the base destructor runs,
    // the derived release and members are gone. Taking the lock waits out a callback in progress,
    // and after removal no further state change reaches this object. The lock is dropped before
    // thread_, which may hold the last reference to the client thread.
    void end() {
        AvahiClientThread::Lock lock(*thread_);
        thread_->remove(this);
        release();
    }
    virtual void release() = 0;

    std::shared_ptr<AvahiClientThread> thread_;
};

class Registration final : public Operation<ServiceRegistration> {
public:
    Registration(std::shared_ptr<AvahiClientThread> thread, std::string name, std::string type, std::uint16_t port)
        : Operation(std::move(thread)), name_(std::move(name)), type_(std::move(type)), port_(port) {}
    ~Registration() override { end(); }

    void clientRunning(AvahiClient* client) override {
        // The running state can come again for the same client, for example after a host name
        // collision, and the service must not be added twice.
        if (group_) return;
        group_ = avahi_entry_group_new(client, nullptr, nullptr);
        if (!group_) return;
        // IPv4 only, like the listener; no TXT record. A name collision is not
        // resolved by renaming: a renamed instance would look like a second copy.
        if (avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                          name_.c_str(), type_.c_str(), nullptr, nullptr, port_, nullptr) < 0 ||
            avahi_entry_group_commit(group_) < 0) {
            // A half-built group is dropped and the pointer cleared, so the next running state
            // tries again.
            avahi_entry_group_free(group_);
            group_ = nullptr;
        }
    }
    void clientWaiting(const std::string&) override { group_ = nullptr; }
    // The pointer is cleared without a free, because the group belongs to the failed client and is
    // freed together with it. A later release then finds nothing to free twice.
    void clientFailed(const std::string&) override { group_ = nullptr; }

private:
    void release() override {
        // Freeing the group withdraws the advertised service from the network.
        if (group_) avahi_entry_group_free(group_);
        group_ = nullptr;
    }

    std::string name_;
    std::string type_;
    std::uint16_t port_;
    AvahiEntryGroup* group_ = nullptr;
};

class Browse final : public Operation<ServiceBrowse> {
public:
    Browse(std::shared_ptr<AvahiClientThread> thread, std::string type, ServiceBrowseEvents events)
        : Operation(std::move(thread)), type_(std::move(type)), events_(std::move(events)) {}
    ~Browse() override { end(); }

    void clientRunning(AvahiClient* client) override {
        if (browser_) return;
        browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type_.c_str(), nullptr,
                                             AvahiLookupFlags(0), &Browse::changed, this);
        if (!browser_ && events_.onFailed) events_.onFailed(AvahiFailure::describe(avahi_client_errno(client)));
    }
    void clientWaiting(const std::string& description) override {
        // State is cleared before the caller is told, so the next browser starts from an empty set
        // and holds back its reports until it has settled again.
        forget();
        if (events_.onWaiting) events_.onWaiting(description);
    }
    void clientFailed(const std::string& description) override {
        forget();
        if (events_.onFailed) events_.onFailed(description);
    }

private:
    static void changed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<Browse*>(context);
        switch (event) {
            case AVAHI_BROWSER_NEW:
            case AVAHI_BROWSER_REMOVE: {
                ServiceEndpoint endpoint{name ? name : "", type ? type : "", domain ? domain : "",
                                         static_cast<int>(interface)};
                // The interface index is part of the endpoint that is built here, and a repeated
                // announcement of an equal endpoint adds no second entry.
                auto found = std::find(self->results_.begin(), self->results_.end(), endpoint);
                if (event == AVAHI_BROWSER_NEW && found == self->results_.end()) self->results_.push_back(endpoint);
                if (event == AVAHI_BROWSER_REMOVE && found != self->results_.end()) self->results_.erase(found);
                // Before the first ALL_FOR_NOW, changes just collect in results_; afterwards an
                // addition or removal sends the whole set again. If A and B are found first, the
                // caller gets {A, B} once, and {A} when B leaves.
                if (self->settled_) self->report();
                break;
            }
            case AVAHI_BROWSER_ALL_FOR_NOW:
                // What the network knew has answered: report it as one set, so
                // that two instances already present are seen together.
                if (!self->settled_) {
                    self->settled_ = true;
                    self->report();
                }
                break;
            case AVAHI_BROWSER_FAILURE:
                if (self->events_.onFailed) {
                    self->events_.onFailed(
                        AvahiFailure::describe(avahi_client_errno(avahi_service_browser_get_client(browser))));
                }
                break;
            default:
                break;
        }
    }
    void report() {
        if (events_.onResults) events_.onResults(results_);
    }
    // Used when the client goes, so browser_ is not freed here, unlike in release. The caller gets
    // no empty result set, just the waiting or failure message.
    void forget() {
        browser_ = nullptr;
        results_.clear();
        settled_ = false;
    }
    void release() override {
        if (browser_) avahi_service_browser_free(browser_);
        browser_ = nullptr;
    }

    std::string type_;
    ServiceBrowseEvents events_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::vector<ServiceEndpoint> results_;
    bool settled_ = false;
};

class Resolve final : public Operation<ServiceResolve> {
public:
    using Done = std::function<void(std::optional<ResolvedService>, const std::string&)>;

    Resolve(std::shared_ptr<AvahiClientThread> thread, ServiceEndpoint endpoint, Done done)
        : Operation(std::move(thread)), endpoint_(std::move(endpoint)), done_(std::move(done)) {}
    ~Resolve() override { end(); }

    void clientRunning(AvahiClient* client) override {
        // A finished resolve stays finished: a client made later does not start it again.
        if (resolver_ || finished_) return;
        resolver_ = avahi_service_resolver_new(
            client, endpoint_.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : AvahiIfIndex(endpoint_.interfaceIndex),
            AVAHI_PROTO_INET, endpoint_.name.c_str(), endpoint_.type.c_str(),
            endpoint_.domain.empty() ? nullptr : endpoint_.domain.c_str(), AVAHI_PROTO_INET, AvahiLookupFlags(0),
            &Resolve::resolved, this);
        if (!resolver_) finish(std::nullopt, AvahiFailure::describe(avahi_client_errno(client)));
    }
    // A resolve waits for the daemon; its caller has its own deadline.
    void clientWaiting(const std::string&) override { resolver_ = nullptr; }
    void clientFailed(const std::string& description) override {
        resolver_ = nullptr;
        // Unlike waiting for the daemon, a failed client ends the resolve, and a later client will
        // not revive it.
        finish(std::nullopt, description);
    }

private:
    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
                         AvahiStringList*, AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<Resolve*>(context);
        if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET) {
            ResolvedService service;
            std::memcpy(service.address.data(), &address->data.ipv4.address, 4);  // network byte order
            service.port = port;
            self->finish(service, {});
        } else {
            self->finish(std::nullopt, AvahiFailure::describe(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
        }
        // One answer is enough, and a resolver left alive would keep reporting changes. It is
        // freed after finish because the error text is read through it, and the pointer is cleared
        // so that release does not free it again.
        avahi_service_resolver_free(resolver);
        self->resolver_ = nullptr;
    }
    void finish(std::optional<ResolvedService> result, const std::string& error) {
        if (finished_) return;
        // Set before the call, so done_ runs at most once even if a client failure follows the
        // answer.
        finished_ = true;
        if (done_) done_(result, error);
    }
    void release() override {
        if (resolver_) avahi_service_resolver_free(resolver_);
        resolver_ = nullptr;
    }

    ServiceEndpoint endpoint_;
    Done done_;
    AvahiServiceResolver* resolver_ = nullptr;
    bool finished_ = false;
};

}  // namespace

std::shared_ptr<AvahiDiscovery> AvahiDiscovery::create() {
    // A client that could not start does not show here; browse and resolve handles report it
    // through their callbacks.
    return std::shared_ptr<AvahiDiscovery>(new AvahiDiscovery(AvahiClientThread::start()));
}

std::unique_ptr<ServiceRegistration> AvahiDiscovery::advertise(const std::string& name, const std::string& type,
                                                               std::uint16_t port) {
    auto registration = std::make_unique<Registration>(thread_, name, type, port);
    registration->begin();
    return registration;
}

std::unique_ptr<ServiceBrowse> AvahiDiscovery::browse(const std::string& type, ServiceBrowseEvents events) {
    auto browse = std::make_unique<Browse>(thread_, type, std::move(events));
    browse->begin();
    return browse;
}

std::unique_ptr<ServiceResolve> AvahiDiscovery::resolve(
    const ServiceEndpoint& endpoint,
    std::function<void(std::optional<ResolvedService> result, const std::string& error)> done) {
    auto resolve = std::make_unique<Resolve>(thread_, endpoint, std::move(done));
    // With no working client, done may already have been called with an error when this returns.
    resolve->begin();
    return resolve;
}

}  // namespace tessam

/*
 * Starts one asynchronous GResolver lookup per name and gathers the answers in a shared state that
 * is handed to `done` after the last one. The object owns that state while the running lookups
 * hold it weakly, so destroying the object is what turns late answers away. Each answer carries
 * its index, which keeps the results in the order of the names whatever order they arrive in.
 */
#include "rtc/server_lookup.h"

#include <gio/gio.h>

namespace tessam::rtc {

struct ServerLookup::State {
    std::vector<std::string> addresses;
    std::size_t remaining = 0;
    Done done;
};

namespace {

// What one lookup needs to find its answer's place, if the lookup still exists.
struct Pending {
    std::weak_ptr<void> state;
    std::size_t index;
};

// Takes the first IPv4 address, or else the first address of the list: an IPv6 entry followed by
// an IPv4 one gives the IPv4 one. An empty list gives an empty string.
std::string preferredAddress(GList* addresses) {
    GInetAddress* chosen = nullptr;
    for (GList* item = addresses; item; item = item->next) {
        auto* address = G_INET_ADDRESS(item->data);
        if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4) {
            chosen = address;
            break;
        }
        if (!chosen) chosen = address;
    }
    if (!chosen) return {};
    gchar* text = g_inet_address_to_string(chosen);
    std::string out(text);
    g_free(text);
    return out;
}

}  // namespace

ServerLookup::ServerLookup(const std::vector<std::string>& names, Done done)
    : cancellable_(g_cancellable_new()), state_(std::make_shared<State>()) {
    state_->addresses.resize(names.size());
    state_->remaining = names.size();
    state_->done = std::move(done);
    GResolver* resolver = g_resolver_get_default();
    for (std::size_t i = 0; i < names.size(); ++i) {
        g_resolver_lookup_by_name_async(resolver, names[i].c_str(), cancellable_,
                                        reinterpret_cast<GAsyncReadyCallback>(&ServerLookup::onResolved),
                                        new Pending{std::static_pointer_cast<void>(state_), i});
    }
    g_object_unref(resolver);
}

ServerLookup::~ServerLookup() {
    // Dropped before the cancel, so that callbacks which still arrive find their weak pointer
    // expired.
    state_.reset();
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
}

void ServerLookup::onResolved(void* resolver, void* result, void* pending) {
    std::unique_ptr<Pending> lookup(static_cast<Pending*>(pending));
    // A failed lookup yields a null list, which ends as an empty address and still counts as an
    // answer.
    GList* addresses = g_resolver_lookup_by_name_finish(static_cast<GResolver*>(resolver),
                                                        static_cast<GAsyncResult*>(result), nullptr);
    const std::string address = preferredAddress(addresses);
    g_resolver_free_addresses(addresses);
    auto state = std::static_pointer_cast<State>(lookup->state.lock());
    if (!state) return;  // cancelled
    state->addresses[lookup->index] = address;
    if (--state->remaining > 0) return;
    // The owner may destroy us from `done`; the state lives on until it returns.
    Done done = std::move(state->done);
    done(std::move(state->addresses));
}

}  // namespace tessam::rtc

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GCancellable GCancellable;

namespace tessam::rtc {

// Looks up the addresses of STUN and TURN server names without blocking the
// network thread: the answers come back on the calling thread's main context.
// libnice takes only IP literals, and our candidates are IPv4, so an IPv4
// address is preferred. Destroying it cancels the lookups; `done` never runs
// afterwards.
class ServerLookup {
public:
    // One address per name, in order; empty where the name did not resolve.
    using Done = std::function<void(std::vector<std::string> addresses)>;

    ServerLookup(const std::vector<std::string>& names, Done done);
    ~ServerLookup();
    ServerLookup(const ServerLookup&) = delete;
    ServerLookup& operator=(const ServerLookup&) = delete;

private:
    struct State;
    static void onResolved(void* resolver, void* result, void* pending);

    GCancellable* cancellable_;
    std::shared_ptr<State> state_;
};

}  // namespace tessam::rtc

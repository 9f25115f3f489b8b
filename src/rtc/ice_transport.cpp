/*
 * Wraps a libnice agent with one stream of one component and reports its progress through events.
 * setUp() creates the agent and sorts servers into address literals and names; names go to a
 * lookup, and gather() can be called while that is still running. The libnice callbacks do little
 * themselves: they use later() to post the real work to the network thread, where the events are
 * raised. Work posted this way is skipped once the transport has been destroyed, because it holds
 * only a weak reference to alive_. Received datagrams wait in inbound_ and are handed over in
 * batches.
 */
#include "rtc/ice_transport.h"

#include <netinet/in.h>
#include <nice/agent.h>
#include <nice/debug.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rtc/network_thread.h"

namespace tessam::rtc {
namespace {

constexpr guint component = 1;

void silence(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Candidates and credentials must never reach a log, whatever the environment asks for.
void keepQuiet() {
    nice_debug_disable(TRUE);
    // The static initialiser installs the handlers once per process, however many transports are
    // created.
    static bool handlers = [] {
        for (const char* domain : {"libnice", "libnice-stun", "libnice-socket", "libnice-pseudotcp",
                                   "libnice-pseudotcp-verbose"}) {
            g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                              silence, nullptr);
        }
        return true;
    }();
    (void)handlers;
}

IceCandidate::Type typeOf(NiceCandidateType type) {
    switch (type) {
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return IceCandidate::Type::serverReflexive;
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return IceCandidate::Type::peerReflexive;
    case NICE_CANDIDATE_TYPE_RELAYED: return IceCandidate::Type::relayed;
    default: return IceCandidate::Type::host;
    }
}

NiceCandidateType niceType(IceCandidate::Type type) {
    switch (type) {
    case IceCandidate::Type::serverReflexive: return NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
    case IceCandidate::Type::peerReflexive: return NICE_CANDIDATE_TYPE_PEER_REFLEXIVE;
    case IceCandidate::Type::relayed: return NICE_CANDIDATE_TYPE_RELAYED;
    default: return NICE_CANDIDATE_TYPE_HOST;
    }
}

std::string addressText(const NiceAddress& address) {
    // nice_address_to_string writes into a buffer of the caller, which must hold
    // NICE_ADDRESS_STRING_LEN characters.
    gchar text[NICE_ADDRESS_STRING_LEN] = {};
    nice_address_to_string(&address, text);
    return text;
}

}  // namespace

std::unique_ptr<IceTransport> IceTransport::create(Config config, Events events) {
    std::unique_ptr<IceTransport> transport(new IceTransport(std::move(config), std::move(events)));
    if (!transport->setUp()) return nullptr;
    return transport;
}

// current() is dereferenced, so a transport must be created on a network thread. alive_ is the
// token that later() watches.
IceTransport::IceTransport(Config config, Events events)
    : thread_(*NetworkThread::current()),
      config_(std::move(config)),
      events_(std::move(events)),
      alive_(std::make_shared<IceTransport*>(this)) {}

IceTransport::~IceTransport() {
    // Dropping the token first turns work that is already posted into a no-op. The guard timer and
    // the lookup also hold this, so they go next.
    alive_.reset();
    guard_.cancel();
    lookup_.reset();
    // setUp() can fail before there is an agent.
    if (!agent_) return;
    // The agent outlives this object while it closes, so the signal handlers and the receive
    // callback, which both carry this, must be detached first.
    g_signal_handlers_disconnect_by_data(agent_, this);
    if (stream_) nice_agent_attach_recv(agent_, stream_, component, thread_.context(), nullptr, nullptr);
    // Closing releases TURN allocations; the agent goes when that is done.
    nice_agent_close_async(
        agent_, [](GObject* agent, GAsyncResult*, gpointer) { g_object_unref(agent); }, nullptr);
}

bool IceTransport::setUp() {
    agent_ = nice_agent_new_full(thread_.context(), NICE_COMPATIBILITY_RFC5245,
                                 NiceAgentOption(NICE_AGENT_OPTION_REGULAR_NOMINATION |
                                                 NICE_AGENT_OPTION_CONSENT_FRESHNESS));
    keepQuiet();
    if (!agent_) return false;
    g_object_set(agent_, "controlling-mode", gboolean(config_.controlling), "ice-tcp", FALSE, "ice-udp", TRUE, "upnp",
                 FALSE, "force-relay", gboolean(config_.relayOnly), "stun-initial-timeout", 250u,
                 "stun-max-retransmissions", 3u, nullptr);
    // One local address that cannot be read or added fails the whole setup.
    for (const auto& text : config_.localAddresses) {
        NiceAddress address;
        nice_address_init(&address);
        if (!nice_address_set_from_string(&address, text.c_str()) || !nice_agent_add_local_address(agent_, &address)) {
            return false;
        }
    }
    stream_ = nice_agent_add_stream(agent_, 1);
    if (!stream_) return false;
    nice_agent_set_stream_name(agent_, stream_, "application");
    // named[k] is the server index that names[k] came from. With a literal followed by two names,
    // named is {1, 2} and serverAddresses_ holds the literal and two empty strings.
    std::vector<std::string> names;
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < config_.servers.size(); ++i) {
        const auto& host = config_.servers[i].host;
        if (g_hostname_is_ip_address(host.c_str())) {
            serverAddresses_.push_back(host);
        } else {
            serverAddresses_.emplace_back();
            names.push_back(host);
            named.push_back(i);
        }
    }
    if (names.empty()) {
        if (!configureServers()) return false;
    } else {
        // Configuring the servers waits for lookedUp(), or for guardExpired() if no answer comes
        // in time.
        lookup_ = std::make_unique<ServerLookup>(
            names, [this, named](std::vector<std::string> addresses) { lookedUp(named, std::move(addresses)); });
    }
    g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(&IceTransport::onGatheringDone), this);
    g_signal_connect(agent_, "component-state-changed", G_CALLBACK(&IceTransport::onStateChanged), this);
    return nice_agent_attach_recv(agent_, stream_, component, thread_.context(),
                                  &IceTransport::onData, this);
}

// Runs from setUp() when no server needs a lookup, otherwise from lookedUp() or guardExpired(). It
// must come before gathering starts, since the agent takes its servers from these settings.
bool IceTransport::configureServers() {
    bool stun = false;
    for (std::size_t i = 0; i < config_.servers.size(); ++i) {
        const auto& server = config_.servers[i];
        const auto& address = serverAddresses_[i];
        // An empty entry is a name without an address so far; that server is passed over and the
        // others are still used.
        if (address.empty()) continue;
        if (server.kind == IceServer::Kind::stun) {
            if (stun) continue;  // one STUN server per agent
            stun = true;
            g_object_set(agent_, "stun-server", address.c_str(), "stun-server-port", guint(server.port), nullptr);
        } else if (!nice_agent_set_relay_info(agent_, stream_, component, address.c_str(), server.port,
                                              server.username.c_str(), server.password.c_str(),
                                              NICE_RELAY_TYPE_TURN_UDP)) {
            return false;
        }
    }
    return true;
}

void IceTransport::lookedUp(const std::vector<std::size_t>& named, std::vector<std::string> addresses) {
    // Relies on the lookup returning one entry for each name, in the order the names were given.
    for (std::size_t i = 0; i < named.size(); ++i) serverAddresses_[named[i]] = std::move(addresses[i]);
    lookup_.reset();
    // Resolved addresses are literals libnice takes; one it still refused gives
    // no candidates, as a relay that refuses us does.
    configureServers();
    // gather() has already returned true while the lookup was pending, so a start that fails now
    // can only be reported through the event. If gather() has not been called yet, it will start
    // gathering itself.
    if (gathering_ && !startGathering() && !failed_) {
        failed_ = true;
        if (events_.failed) events_.failed();
    }
}

bool IceTransport::gather() {
    // Repeated calls do nothing and report success.
    if (gathering_) return true;
    gathering_ = true;
    guard_.start(gatheringGuardMs, [this] { guardExpired(); });  // a silent server must not hold us for ever
    // With a lookup pending this returns true without starting, and lookedUp() or guardExpired()
    // starts later.
    return lookup_ || startGathering();
}

bool IceTransport::startGathering() { return nice_agent_gather_candidates(agent_, stream_); }

void IceTransport::guardExpired() {
    // No lookup is pending, so gathering itself has taken too long, and it ends with the
    // candidates found so far.
    if (!lookup_) {
        finishGathering();
        return;
    }
    // A name server that never answers: go on with the servers given by address.
    lookup_.reset();
    configureServers();
    // Gathering gets a full period of its own here, so a silent name server followed by a silent
    // STUN or TURN server costs two periods.
    guard_.start(gatheringGuardMs, [this] { finishGathering(); });
    // A start that fails at this point is reported as gathered, not as failed.
    if (!startGathering()) finishGathering();
}

void IceTransport::finishGathering() {
    // The agent's signal and the guard can both lead here; the event is raised for the first only.
    if (gathered_) return;
    gathered_ = true;
    guard_.cancel();
    if (events_.gathered) events_.gathered();
}

std::string IceTransport::localUfrag() const { return localCredentials().first; }

std::string IceTransport::localPassword() const { return localCredentials().second; }

std::pair<std::string, std::string> IceTransport::localCredentials() const {
    gchar *ufrag = nullptr, *password = nullptr;
    // libnice allocates both strings for the caller, so they are copied and then freed with
    // g_free. On failure both parts of the pair are empty.
    if (!nice_agent_get_local_credentials(agent_, stream_, &ufrag, &password)) return {};
    std::pair<std::string, std::string> out(ufrag ? ufrag : "", password ? password : "");
    g_free(ufrag);
    g_free(password);
    return out;
}

std::vector<IceCandidate> IceTransport::localCandidates() const {
    std::vector<IceCandidate> out;
    // The list and its candidates are copies that belong to the caller, hence the full free at the
    // end.
    GSList* list = nice_agent_get_local_candidates(agent_, stream_, component);
    for (GSList* item = list; item; item = item->next) {
        const auto* c = static_cast<const NiceCandidate*>(item->data);
        if (c->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
        // In relay-only mode host and reflexive candidates are withheld, because they would show
        // the peer this machine's own addresses.
        if (config_.relayOnly && c->type != NICE_CANDIDATE_TYPE_RELAYED) continue;
        IceCandidate candidate;
        candidate.foundation = c->foundation;
        candidate.component = c->component_id;
        candidate.priority = c->priority;
        candidate.address = addressText(c->addr);
        candidate.port = static_cast<std::uint16_t>(nice_address_get_port(&c->addr));
        candidate.type = typeOf(c->type);
        // A host candidate is its own base, so a related address would add nothing.
        if (c->type != NICE_CANDIDATE_TYPE_HOST && nice_address_is_valid(&c->base_addr)) {
            candidate.relatedAddress = addressText(c->base_addr);
            candidate.relatedPort = static_cast<std::uint16_t>(nice_address_get_port(&c->base_addr));
        }
        out.push_back(std::move(candidate));
    }
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    return out;
}

bool IceTransport::setRemote(const std::string& ufrag, const std::string& password,
                             const std::vector<IceCandidate>& candidates) {
    if (!nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), password.c_str())) return false;
    GSList* list = nullptr;
    for (const auto& candidate : candidates) {
        // Candidates for TCP or for another component, such as a separate RTCP one, are passed
        // over without failing the call.
        if (!candidate.isUdp() || candidate.component != component) continue;
        NiceCandidate* c = nice_candidate_new(niceType(candidate.type));
        c->stream_id = stream_;
        c->component_id = component;
        c->transport = NICE_CANDIDATE_TRANSPORT_UDP;
        c->priority = candidate.priority;
        // Truncates if necessary and always terminates, as the foundation is a fixed array.
        g_strlcpy(c->foundation, candidate.foundation.c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
        // This takes only IP literals, so a candidate with an mDNS name is skipped here.
        if (!nice_address_set_from_string(&c->addr, candidate.address.c_str())) {
            nice_candidate_free(c);
            continue;
        }
        nice_address_set_port(&c->addr, candidate.port);
        if (!candidate.relatedAddress.empty() && nice_address_set_from_string(&c->base_addr,
                                                                              candidate.relatedAddress.c_str())) {
            nice_address_set_port(&c->base_addr, candidate.relatedPort);
        }
        // Prepending avoids walking the list for each candidate; the reversal below restores the
        // caller's order.
        list = g_slist_prepend(list, c);
    }
    list = g_slist_reverse(list);
    // With no usable candidate the result is 0, which counts as success: the peer's own checks can
    // still reveal its address. libnice copies what it keeps, so the list is freed here.
    int added = list ? nice_agent_set_remote_candidates(agent_, stream_, component, list) : 0;
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    return added >= 0;
}

bool IceTransport::send(ByteView datagram) {
    // Answers may leave before our own "connected" turn comes; libnice knows whether a pair works.
    if (failed_) return false;
    return nice_agent_send(agent_, stream_, component, static_cast<guint>(datagram.size()),
                           reinterpret_cast<const gchar*>(datagram.data())) >= 0;
}

std::optional<bool> IceTransport::relayed() const {
    NiceCandidate *local = nullptr, *remote = nullptr;
    // Without a selected pair the answer is unknown, which callers must tell apart from false, a
    // pair with no relayed end.
    if (!nice_agent_get_selected_pair(agent_, stream_, component, &local, &remote) || !local || !remote) {
        return std::nullopt;
    }
    return local->type == NICE_CANDIDATE_TYPE_RELAYED || remote->type == NICE_CANDIDATE_TYPE_RELAYED;
}

// Gives the largest UDP payload that fits the route's MTU, and only when both ends are host
// candidates. With a reflexive or relayed end there is no value.
std::optional<std::size_t> IceTransport::directDatagramLimit() const {
    NiceCandidate *local = nullptr, *remote = nullptr;
    if (!nice_agent_get_selected_pair(agent_, stream_, component, &local, &remote) || !local || !remote ||
        local->type != NICE_CANDIDATE_TYPE_HOST || remote->type != NICE_CANDIDATE_TYPE_HOST) {
        return std::nullopt;
    }
    sockaddr_storage address{};
    nice_address_copy_to_sockaddr(&remote->addr, reinterpret_cast<sockaddr*>(&address));
    const bool v6 = address.ss_family == AF_INET6;
    const int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Connecting a datagram socket sends nothing; it only picks the route.
    int mtu = 0;
    socklen_t size = sizeof mtu;
    // IP_MTU and IPV6_MTU can be read only from a connected socket, so connect has to succeed
    // first.
    const bool known =
        connect(fd, reinterpret_cast<sockaddr*>(&address), v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)) == 0 &&
        getsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MTU : IP_MTU, &mtu, &size) == 0 && mtu > 0;
    close(fd);
    // An MTU of 1,500 leaves 1500 - 28 = 1,472 bytes over IPv4 and 1500 - 48 = 1,452 over IPv6.
    const int headers = (v6 ? 40 : 20) + 8;  // IP and UDP
    if (!known || mtu <= headers) return std::nullopt;
    return static_cast<std::size_t>(mtu - headers);
}

void IceTransport::widenSocketBuffers() {
    // A 1 MB message leaves in a few hundred datagrams; the default buffers of
    // about 200 KB drop some of them, which SCTP then waits to resend. The
    // kernel caps the size at what the system allows.
    GSocket* socket = nice_agent_get_selected_socket(agent_, stream_, component);
    if (!socket) return;
    const int fd = g_socket_get_fd(socket);
    const int size = socketBuffer;
    // The results are not checked: if the kernel refuses, the socket simply keeps the buffers it
    // had.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // nice_agent_get_selected_socket returns a new reference. Dropping it does not close the
    // socket, which the agent still holds.
    g_object_unref(socket);
}

// Defers work to a later turn of the thread, so event handlers do not run inside a libnice
// callback. The token is tested when the work runs, not when it is posted, which is why the
// callbacks below can capture a plain pointer.
void IceTransport::later(std::function<void()> work) {
    thread_.post([alive = std::weak_ptr<IceTransport*>(alive_), work = std::move(work)] {
        if (alive.lock()) work();
    });
}

void IceTransport::onGatheringDone(NiceAgent*, unsigned, void* self) {
    auto* transport = static_cast<IceTransport*>(self);
    transport->later([transport] { transport->finishGathering(); });
}

void IceTransport::onStateChanged(NiceAgent*, unsigned, unsigned, unsigned state, void* self) {
    auto* transport = static_cast<IceTransport*>(self);
    // An agent normally passes through both states. The connected event is raised once, but the
    // buffers are widened each time because the selected socket may have changed.
    if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
        transport->later([transport] {
            transport->widenSocketBuffers();
            if (transport->connected_ || transport->failed_) return;
            transport->connected_ = true;
            if (transport->events_.connected) transport->events_.connected();
        });
    } else if (state == NICE_COMPONENT_STATE_FAILED) {
        transport->later([transport] {
            if (transport->failed_) return;
            transport->failed_ = true;
            if (transport->events_.failed) transport->events_.failed();
        });
    }
}

void IceTransport::onData(NiceAgent*, unsigned, unsigned, unsigned length, char* data, void* self) {
    auto* transport = static_cast<IceTransport*>(self);
    // When the queue is full, new datagrams are dropped, as a network would do, so memory stays
    // bounded if the handler falls behind.
    if (transport->failed_ || length == 0 || transport->inbound_.size() >= inboundLimit) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // The data belongs to libnice and is valid only during this callback, so it is copied.
    transport->inbound_.emplace_back(bytes, bytes + length);
    // handling_ means that a drain is already posted, so a burst of datagrams posts only one.
    if (transport->handling_) return;
    transport->handling_ = true;
    transport->later([transport] { transport->handleInbound(); });
}

void IceTransport::handleInbound() {
    // The batch limit gives other work on the thread a turn during heavy traffic. failed_ is
    // tested each time so that delivery stops after a failure.
    for (std::size_t n = 0; n < batch && !inbound_.empty() && !failed_; ++n) {
        Bytes datagram = std::move(inbound_.front());
        inbound_.pop_front();
        if (events_.received) events_.received(datagram);
    }
    if (inbound_.empty() || failed_) {
        // Cleared only when draining stops, so that the next datagram posts a new drain.
        handling_ = false;
        return;
    }
    // handling_ stays true here, so onData() only adds to the queue while this next batch is
    // pending.
    later([this] { handleInbound(); });
}

}  // namespace tessam::rtc

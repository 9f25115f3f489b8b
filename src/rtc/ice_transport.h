#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "rtc/ice_candidate.h"
#include "rtc/ice_server.h"
#include "rtc/loop_timer.h"
#include "rtc/server_lookup.h"

typedef struct _NiceAgent NiceAgent;

namespace tessam::rtc {

class NetworkThread;

// One ICE agent (libnice) with one UDP component: gathers candidates from
// the interfaces, the STUN server and the TURN relays, checks the pairs and
// carries datagrams over the chosen one. No trickling: candidates are
// exchanged once, whole. Lives on the network thread it is created on; its
// events run in a later turn of the loop, never inside libnice. libnice reads
// a socket until it is empty, which under a steady stream never happens, so
// datagrams are only taken there and handled a batch per turn, letting the
// thread's other work through in between.
class IceTransport {
public:
    struct Config {
        bool controlling = false;
        bool relayOnly = false;
        std::vector<IceServer> servers;
        std::vector<std::string> localAddresses;  // empty: every interface
    };
    struct Events {
        std::function<void()> gathered;
        std::function<void()> connected;
        std::function<void(ByteView datagram)> received;
        std::function<void()> failed;
    };

    static constexpr unsigned gatheringGuardMs = 10'000;
    static constexpr int socketBuffer = 4 * 1024 * 1024;
    static constexpr std::size_t batch = 64;             // datagrams handled per turn of the loop
    static constexpr std::size_t inboundLimit = 16'384;  // beyond it datagrams are dropped, as a full socket would

    // None when libnice refuses the agent or a server given by address.
    // Servers given by name are looked up first; gathering waits for the
    // answers, and a name that does not resolve is left out.
    static std::unique_ptr<IceTransport> create(Config config, Events events);
    ~IceTransport();
    IceTransport(const IceTransport&) = delete;
    IceTransport& operator=(const IceTransport&) = delete;

    bool gather();
    bool gatheringDone() const { return gathered_; }
    std::string localUfrag() const;
    std::string localPassword() const;
    // After gathering; relay-only agents offer relayed candidates only.
    std::vector<IceCandidate> localCandidates() const;

    // After gathering. Candidates that are not UDP or not an IP literal
    // (mDNS names) are skipped.
    bool setRemote(const std::string& ufrag, const std::string& password, const std::vector<IceCandidate>& candidates);
    bool send(ByteView datagram);
    // Whether the chosen pair runs through a relay on either side; none before a pair is chosen.
    std::optional<bool> relayed() const;
    // The largest datagram the chosen pair's path carries unfragmented when
    // both ends are host addresses (one network, no translation or relay
    // between them), from the MTU of the kernel's route to the peer. None for
    // other pairs, whose path is not known.
    std::optional<std::size_t> directDatagramLimit() const;

private:
    IceTransport(Config config, Events events);
    bool setUp();
    bool configureServers();
    void lookedUp(const std::vector<std::size_t>& named, std::vector<std::string> addresses);
    bool startGathering();
    void guardExpired();
    void finishGathering();
    std::pair<std::string, std::string> localCredentials() const;
    void widenSocketBuffers();
    void handleInbound();
    void later(std::function<void()> work);

    static void onGatheringDone(NiceAgent* agent, unsigned stream, void* self);
    static void onStateChanged(NiceAgent* agent, unsigned stream, unsigned component, unsigned state, void* self);
    static void onData(NiceAgent* agent, unsigned stream, unsigned component, unsigned length, char* data, void* self);

    NetworkThread& thread_;
    Config config_;
    Events events_;
    NiceAgent* agent_ = nullptr;
    unsigned stream_ = 0;
    std::vector<std::string> serverAddresses_;  // one per server; empty while unknown or unresolved
    std::unique_ptr<ServerLookup> lookup_;
    bool gathering_ = false;
    bool gathered_ = false;
    bool connected_ = false;
    bool failed_ = false;
    LoopTimer guard_;
    std::deque<Bytes> inbound_;
    bool handling_ = false;
    std::shared_ptr<IceTransport*> alive_;
};

}  // namespace tessam::rtc

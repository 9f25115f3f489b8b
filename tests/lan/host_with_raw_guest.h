#pragma once

#include <memory>
#include <string>

#include "lan/lan_test_support.h"
#include "lan/link_recorder.h"
#include "lan/raw_peer.h"

namespace tessam::test {

// A host link and a scripted guest with its key, connected to it over TLS.
struct HostWithRawGuest {
    explicit HostWithRawGuest(LANLinkEnvironment environment = fastEnvironment())
        : key(randomKey()), host(makeHost(key, std::move(environment))), events(host), peer(key) {}
    ~HostWithRawGuest() {
        host->close();
        events.waitForClosed(5);
    }

    bool listen() {
        host->listen(0);
        return events.waitForListening();
    }
    bool connect() {
        if (!listen() || peer.connect(events.port())) return false;
        peer.startReading();
        return true;
    }
    bool request(const std::string& name = "Invitado") { return connect() && hello(name); }
    bool approve() { return request() && approveRequest(); }

    // The guest, past TLS and read from, says hello; the host asks about it in time.
    bool hello(const std::string& name = "Invitado", double seconds = 10) {
        return !peer.write(Packet(PacketKind::hello, 0, SharedBytes::fromText(name))) &&
               events.waitForRequest(seconds);
    }
    bool approveRequest() {
        host->approve();
        return peer.waitForPacket(PacketKind::accepted) && events.waitForApproved();
    }

    Bytes key;
    std::shared_ptr<LANLink> host;
    LinkRecorder events;
    RawPeer peer;
};

}  // namespace tessam::test

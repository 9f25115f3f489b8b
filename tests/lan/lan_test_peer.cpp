// A command-line peer for end-to-end tests of the LAN link: it runs a host or
// a guest link, plays a short fixed exchange and reports each step as one line
// on standard output. It is a test tool, not part of the application.
//
//   lan_test_peer host --address A --port P --secret-hex K --id ID
//                      [--service-name NAME] [--avahi] [--timeout S]
//   lan_test_peer guest --invitation ulk1://... [--timeout S]
//   lan_test_peer guest --call-id ID --secret-hex K --avahi [--search-timeout S] [--timeout S]
//
// Exit status: 0 after the exchange, 2 bad arguments, 3 the link or the
// search ended otherwise, 4 time-out.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "identity/local_directory.h"
#include "lan/lan_link.h"
#include "platform/avahi/avahi_discovery.h"
#include "wire/invitation.h"

namespace {

using namespace tessam;

// Link callbacks and main can print from different threads. The lock keeps each line whole, and
// std::endl flushes it so a program reading through a pipe sees the step at once.
std::mutex outputLock;
void say(const std::string& line) {
    std::lock_guard lock(outputLock);
    std::cout << line << std::endl;
}

// Reads 64 hexadecimal digits, two per byte, into a 32-byte key: "0a" becomes 10. Another length
// gives nullopt, which both run functions turn into status 2.
std::optional<Bytes> fromHex(const std::string& text) {
    if (text.size() != 64) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto value = std::stoul(text.substr(i, 2), nullptr, 16);
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

// What the host sends once approved, and what the guest waits for.
const std::vector<Packet>& hostPackets() {
    // Built once and kept, so the large video payload is not allocated again for each call. The
    // guest uses only the number of entries, so host and guest must agree on it for the exchange
    // to finish.
    static const std::vector<Packet> packets = {
        Packet(PacketKind::video, 1, SharedBytes(Bytes(200'000, 0x5A))),
        Packet(PacketKind::program, 2, SharedBytes(Bytes(3'840, 1))),
        Packet(PacketKind::controlGranted, 0, SharedBytes::fromText("epoch-1")),
    };
    return packets;
}

// Shared with the link's callbacks, which may still run while main returns.
struct Outcome {
    // Guards received as well as status; the guest's packet handler locks it directly to count.
    std::mutex mutex;
    std::condition_variable changed;
    // Negative means undecided; from 0 up it is the exit status.
    int status = -1;
    std::size_t received = 0;
    // The first result wins. After the guest has finished with 0, the closing of the link may
    // still report 3, and that must not replace the success.
    void finish(int value) {
        std::lock_guard lock(mutex);
        if (status < 0) status = value;
        changed.notify_all();
    }
    // The predicate makes it harmless if finish() ran before the wait began or if the wait wakes
    // without cause. On time-out it returns 4 and leaves status undecided.
    int wait(double seconds) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return status >= 0; })) return 4;
        return status;
    }
};

// Installs the handlers both roles start from. runHost assigns its own onClosedReason later, so
// this call has to come first there. The handler holds a shared pointer, which keeps the outcome
// alive for late callbacks.
void report(LANLink& link, const std::shared_ptr<Outcome>& outcome) {
    link.onStatus = [](const std::string& text) { say("STATUS " + text); };
    link.onClosedReason = [outcome](const std::string& reason) {
        say("CLOSED " + reason);
        outcome->finish(3);
    };
}

// The map is not const because operator[] adds an empty entry for a missing key, which makes an
// absent and an empty option mean the same. --avahi is tested with count, so it must never be read
// with [].
int runHost(std::map<std::string, std::string>& options, double timeout) {
    auto secret = fromHex(options["--secret-hex"]);
    if (!secret || options["--id"].empty()) return 2;
    LANLinkEnvironment environment;
    if (options.count("--avahi")) environment.discovery = AvahiDiscovery::create();
    std::optional<std::string> serviceName;
    if (!options["--service-name"].empty()) serviceName = options["--service-name"];
    auto link = LANLink::create(LANLink::Role::host, *secret, "Anfitrión de prueba", serviceName, options["--id"],
                                LANLinkKind::session, environment);
    auto outcome = std::make_shared<Outcome>();
    report(*link, outcome);
    // The handlers are stored in the link itself. Capturing a shared pointer to it would form a
    // cycle and the link would never be destroyed.
    std::weak_ptr<LANLink> weak = link;
    link->onListening = [](std::uint16_t port) { say("LISTENING " + std::to_string(port)); };
    link->onRequest = [weak](const std::string& name) {
        say("REQUEST " + name);
        // Every request is approved at once, so the exchange runs without a person.
        if (auto self = weak.lock()) self->approve();
    };
    link->onApproved = [weak] {
        say("APPROVED");
        if (auto self = weak.lock()) {
            for (const auto& packet : hostPackets()) self->send(packet);
        }
    };
    link->onPacket = [](const Packet& packet) {
        say("PACKET " + std::string(packetKindName(packet.kind)) + " " + std::to_string(packet.payload.size()));
    };
    // The guest ends the call once it has everything: then the host is done too.
    link->onClosedReason = [outcome](const std::string& reason) {
        say("CLOSED " + reason);
        // The reason is matched word for word, so rewording it in the link would turn a normal end
        // into status 3. This handler replaces the one set by report().
        outcome->finish(reason == "La conexión se ha cerrado." ? 0 : 3);
    };
    // Without --port the value is 0, which lets the system choose; the LISTENING line then tells
    // the caller the number. All handlers are in place before this call, so no early event is
    // missed.
    link->listen(static_cast<std::uint16_t>(std::stoi(options["--port"].empty() ? "0" : options["--port"])));
    int status = outcome->wait(timeout);
    link->close();
    return status;
}

int runGuest(std::map<std::string, std::string>& options, double timeout) {
    auto outcome = std::make_shared<Outcome>();
    LANLinkEnvironment environment;
    std::shared_ptr<ServiceDiscovery> discovery;
    // The link's environment and the directory search share one discovery object. It stays null
    // without --avahi.
    if (options.count("--avahi")) discovery = environment.discovery = AvahiDiscovery::create();

    std::shared_ptr<LANLink> link;
    std::shared_ptr<LocalDirectory> directory;
    // Captures the locals by reference, so it may only be called while runGuest is running. One of
    // the two branches below calls it, before the link is used.
    auto makeLink = [&](const Bytes& secret, const std::string& hostID) {
        link = LANLink::create(LANLink::Role::guest, secret, "Invitado de prueba", std::nullopt, hostID, LANLinkKind::session,
                               environment);
        report(*link, outcome);
        std::weak_ptr<LANLink> weak = link;
        link->onApproved = [weak] {
            say("APPROVED");
            if (auto self = weak.lock()) self->send(Packet(PacketKind::voice, 3, SharedBytes(Bytes(1'920, 2))));
        };
        link->onPacket = [outcome](const Packet& packet) {
            say("PACKET " + std::string(packetKindName(packet.kind)) + " " + std::to_string(packet.payload.size()));
            // An accepted packet is printed but does not count towards the three the host sends.
            if (packet.kind == PacketKind::accepted) return;
            bool done;
            {
                // The scope ends before finish(), which locks the same mutex; holding it across
                // that call would deadlock. Comparing with == makes the third packet, and no later
                // one, report DONE.
                std::lock_guard lock(outcome->mutex);
                done = ++outcome->received == hostPackets().size();
            }
            if (done) {
                say("DONE");
                outcome->finish(0);
            }
        };
    };

    // An invitation takes precedence over --call-id. It carries address and port, so no search is
    // needed.
    if (!options["--invitation"].empty()) {
        try {
            Invitation invitation(options["--invitation"]);
            makeLink(invitation.secret, "");
            link->connect(invitation.host, invitation.port);
        } catch (const WireError&) {
            say("INVALID INVITATION");
            return 2;
        }
    } else {
        auto secret = fromHex(options["--secret-hex"]);
        const std::string id = options["--call-id"];
        // A call ID can only be resolved by a search, so a missing discovery object counts as a
        // bad argument.
        if (!secret || id.empty() || !discovery) return 2;
        makeLink(*secret, id);
        const std::string searchTimeout = options["--search-timeout"];
        directory = LocalDirectory::create(
            discovery, searchTimeout.empty() ? LocalDirectory::defaultTimeout : std::stod(searchTimeout));
        // A weak pointer again, so the search does not keep the link alive. std::get throws if the
        // endpoint is not a ServiceEndpoint.
        directory->onFound = [weakLink = std::weak_ptr<LANLink>(link)](const NetworkEndpoint& endpoint) {
            say("FOUND " + std::get<ServiceEndpoint>(endpoint).name);
            if (auto self = weakLink.lock()) self->connect(endpoint);
        };
        directory->onError = [outcome](const std::string& reason) {
            say("DIRECTORY " + reason);
            // A failed search ends the run with the same status as a closed link, since no
            // connection will follow.
            outcome->finish(3);
        };
        directory->find(id);
    }
    int status = outcome->wait(timeout);
    // The directory is null when an invitation was used. The search stops before the link closes.
    if (directory) directory->stop();
    link->close();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; ++i) {
        std::string key = argv[i];
        // The only option without a value. Every other key takes the next argument as it is:
        // "--port 0 --avahi" gives --port "0" and --avahi "1".
        if (key == "--avahi") {
            options[key] = "1";
        } else if (i + 1 < argc) {
            options[key] = argv[++i];
        } else {
            return 2;
        }
    }
    const double timeout = options["--timeout"].empty() ? 20 : std::stod(options["--timeout"]);
    // An unknown mode leaves this at 2. It still prints an EXIT line, unlike the argument errors
    // above, which return before any output.
    int status = 2;
    if (mode == "host") status = runHost(options, timeout);
    if (mode == "guest") status = runGuest(options, timeout);
    say("EXIT " + std::to_string(status));
    std::fflush(stdout);
    // Links close on their queues; the pool stops at exit.
    return status;
}

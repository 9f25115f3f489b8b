/*
 * Runs one SCTP association per transport on usrsctp, which sees no network: packets leave through
 * the `send` event and come in through `receive`. usrsctp's callbacks carry only an id, which the
 * registry turns into a transport and its owner thread; on another thread the work is posted to
 * the owner. Data, notifications and news of buffer room are queued and handled later by `drain`,
 * outside the usrsctp call that brought them. After the first fault failed_ stays set and only
 * outgoing packets are still passed on.
 */
#include "rtc/sctp_transport.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <usrsctp.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "rtc/network_thread.h"
#include "rtc/sctp_checksum.h"

namespace tessam::rtc {
namespace {

constexpr unsigned tickMs = 10;

// Live transports by id, with the thread each lives on. usrsctp calls back
// on whichever thread drove it (its timers tick on a thread of their own),
// so a callback for a transport of another thread hops there. Ids are never
// reused, so work queued for a transport that is gone finds nothing.
struct Entry {
    // To be used only on the owner's thread; other threads pass on the id instead.
    SctpTransport* transport;
    NetworkThread* owner;
};
std::mutex registryMutex;
std::unordered_map<std::uintptr_t, Entry>& registry() {
    // Never freed, so a callback that arrives while the process exits still finds a live map.
    static auto* transports = new std::unordered_map<std::uintptr_t, Entry>();
    return *transports;
}

std::optional<Entry> lookUp(std::uintptr_t id) {
    std::lock_guard lock(registryMutex);
    auto it = registry().find(id);
    if (it == registry().end()) return std::nullopt;
    // A copy, so the mutex is free again before the caller runs an event or posts, either of which
    // may lead to another look-up.
    return it->second;
}

std::uintptr_t nextId() {
    static std::atomic<std::uintptr_t> last{0};
    // The first id is 1, so an id cast to a pointer is not null.
    return ++last;
}

// SCTP's clock, on a thread of its own so that no network thread busy with
// a burst of packets holds it back. It stops when the process exits, before
// the network threads its callbacks post to.
class Clock {
public:
    Clock() : thread_([this] { run(); }) {}
    ~Clock() {
        // The loop sees the flag after its current sleep, so the join waits for about one tick.
        stopping_ = true;
        thread_.join();
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "tessam.sctp.tick");
        auto previous = std::chrono::steady_clock::now();
        while (!stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(tickMs));
            const auto now = std::chrono::steady_clock::now();
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - previous);
            usrsctp_handle_timers(static_cast<std::uint32_t>(elapsed.count()));
            // Advances by the whole milliseconds reported, not to `now`, so fractions are not
            // lost. With ticks 10.6 ms apart the first reports 10 and carries 0.6, and the second
            // reports 11 out of 11.2.
            previous += elapsed;
        }
    }

    // Declared before thread_ because members are built in this order and the thread reads the
    // flag as soon as it runs.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The option's length is the size of T, so the value must have exactly the type usrsctp expects
// for that option.
template <typename T>
bool setOption(struct socket* socket, int level, int name, const T& value) {
    return usrsctp_setsockopt(socket, level, name, &value, sizeof value) == 0;
}

sockaddr_conn connAddress(std::uintptr_t id, std::uint16_t port) {
    sockaddr_conn address{};
    address.sconn_family = AF_CONN;
    address.sconn_port = htons(port);
    // The address is the id itself, not a pointer to anything; usrsctp hands it back to `output`,
    // which must not dereference it.
    address.sconn_addr = reinterpret_cast<void*>(id);
    return address;
}

}  // namespace

void SctpTransport::initialize() {
    // These settings hold for the whole process and are defaults that sockets take over when made,
    // so they must be in place before the first socket opens.
    static std::once_flag once;
    std::call_once(once, [] {
        // No threads of its own (we tick its timers), no UDP or raw
        // sockets, no debug printer: nothing it knows reaches a log.
        usrsctp_init_nothreads(0, &SctpTransport::output, nullptr);
        if (SctpChecksum::available()) usrsctp_enable_crc32c_offload();  // we stamp and check it
        usrsctp_sysctl_set_sctp_recvspace(receiveBuffer);
        usrsctp_sysctl_set_sctp_sendspace(sendBuffer);
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        usrsctp_sysctl_set_sctp_pr_enable(1);
        usrsctp_sysctl_set_sctp_max_chunks_on_queue(10'240);  // a 2 MB message is ~1,800 chunks
        usrsctp_sysctl_set_sctp_initial_cwnd(10);
        usrsctp_sysctl_set_sctp_max_burst_default(10);
        usrsctp_sysctl_set_sctp_default_cc_module(0);
        usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
        // In milliseconds: the retransmission timeout starts at 1 s and stays between 200 ms and
        // 10 s.
        usrsctp_sysctl_set_sctp_rto_min_default(200);
        usrsctp_sysctl_set_sctp_rto_max_default(10'000);
        usrsctp_sysctl_set_sctp_init_rto_max_default(10'000);
        usrsctp_sysctl_set_sctp_rto_initial_default(1'000);
        usrsctp_sysctl_set_sctp_init_rtx_max_default(5);
        usrsctp_sysctl_set_sctp_assoc_rtx_max_default(5);
        usrsctp_sysctl_set_sctp_path_rtx_max_default(5);
        usrsctp_sysctl_set_sctp_heartbeat_interval_default(10'000);
        // Started last, so timers first tick on a fully configured stack.
        static Clock clock;
    });
}

std::unique_ptr<SctpTransport> SctpTransport::create(std::uint16_t remotePort, Events events) {
    initialize();
    std::unique_ptr<SctpTransport> transport(new SctpTransport(nextId(), remotePort, std::move(events)));
    // On failure the destructor closes whatever was opened and removes the id again.
    if (!transport->open()) return nullptr;
    return transport;
}

// Must run on a network thread, since current() is dereferenced and that thread becomes the owner.
// The id is registered before the socket exists, so even the first callback can be resolved.
SctpTransport::SctpTransport(std::uintptr_t id, std::uint16_t remotePort, Events events)
    : id_(id), remotePort_(remotePort), owner_(*NetworkThread::current()), events_(std::move(events)) {
    {
        std::lock_guard lock(registryMutex);
        registry()[id_] = Entry{this, &owner_};
    }
    usrsctp_register_address(reinterpret_cast<void*>(id_));
}

SctpTransport::~SctpTransport() {
    failed_ = true;  // nothing is reported from here on
    // With linger 0 an association still up is aborted; the ABORT still goes out through `send`.
    if (socket_) usrsctp_close(socket_);
    // Must follow the close: the ABORT passes through `output`, which looks up the id and calls
    // events_.send.
    usrsctp_deregister_address(reinterpret_cast<void*>(id_));
    {
        std::lock_guard lock(registryMutex);
        registry().erase(id_);
    }
    // Pieces that were queued but not drained still belong to the transport.
    for (auto& delivery : deliveries_) std::free(delivery.data);
}

bool SctpTransport::open() {
    socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, &SctpTransport::deliver, &SctpTransport::room, 0,
                             reinterpret_cast<void*>(id_));
    if (!socket_) return false;
    // Once a step fails, `ok` skips all later ones; the socket is left to the destructor.
    bool ok = usrsctp_set_non_blocking(socket_, 1) == 0;
    ok = ok && setOption(socket_, SOL_SOCKET, SO_LINGER, linger{1, 0});
    ok = ok && setOption(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET,
                         sctp_assoc_value{SCTP_FUTURE_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ});
    // Makes usrsctp fill in the receive info from which `deliver` takes the stream and the ppid.
    ok = ok && setOption(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, 1);
    for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_SENDER_DRY_EVENT, SCTP_STREAM_RESET_EVENT,
                               SCTP_PARTIAL_DELIVERY_EVENT, SCTP_SHUTDOWN_EVENT}) {
        sctp_event event{};
        // No association exists yet, so the subscription is made for the one that connecting will
        // create.
        event.se_assoc_id = SCTP_FUTURE_ASSOC;
        event.se_type = type;
        event.se_on = 1;
        ok = ok && setOption(socket_, IPPROTO_SCTP, SCTP_EVENT, event);
    }
    ok = ok && setOption(socket_, IPPROTO_SCTP, SCTP_NODELAY, 1);
    // Asks for 1,024 streams each way, ids 0 to 1,023; the zeros leave attempts and timeout at
    // their defaults.
    ok = ok && setOption(socket_, IPPROTO_SCTP, SCTP_INITMSG, sctp_initmsg{1024, 1024, 0, 0});
    // Level 0 keeps the pieces of one message from being mixed with those of another.
    ok = ok && setOption(socket_, IPPROTO_SCTP, SCTP_FRAGMENT_INTERLEAVE, 0);
    // Large messages come out in pieces of about this size: usrsctp copies
    // each into memory of its own, and pieces of this size reuse warm memory
    // where whole messages would each take fresh pages.
    ok = ok && setOption(socket_, IPPROTO_SCTP, SCTP_PARTIAL_DELIVERY_POINT, deliveryPiece);
    // The cast matters because setOption passes the size of the type, and this option takes an
    // int.
    ok = ok && setOption(socket_, SOL_SOCKET, SO_RCVBUF, int(receiveBuffer));
    ok = ok && setOption(socket_, SOL_SOCKET, SO_SNDBUF, int(sendBuffer));
    auto local = connAddress(id_, port);
    ok = ok && usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    return ok;
}

void SctpTransport::start(std::uint32_t packetSize, std::uint32_t packetsPerAck) {
    if (failed_) return;
    // usrsctp finds no path MTU itself: the caller knows what the path and the
    // peer take. Over AF_CONN it puts its common header on top of this size.
    constexpr std::uint32_t commonHeader = 12;
    sctp_paddrparams path{};
    path.spp_assoc_id = SCTP_FUTURE_ASSOC;
    path.spp_flags = SPP_PMTUD_DISABLE;
    // A packetSize of 1,200 sets 1,188 here, and the header brings the packet back to 1,200. The
    // fixed size counts because discovery is switched off above.
    path.spp_pathmtu = packetSize - commonHeader;
    // The option carries both values, so the delay chosen in initialize, 20 ms, is passed again
    // along with the packet count.
    const sctp_sack_info acks{SCTP_FUTURE_ASSOC, usrsctp_sysctl_get_sctp_delayed_sack_time_default(), packetsPerAck};
    if (!setOption(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path) ||
        !setOption(socket_, IPPROTO_SCTP, SCTP_DELAYED_SACK, acks)) {
        fail();
        return;
    }
    auto remote = connAddress(id_, remotePort_);
    // The socket does not block, so EINPROGRESS is the normal answer; success is reported later by
    // SCTP_COMM_UP.
    if (usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
        fail();
    }
}

void SctpTransport::receive(ByteView packet) {
    if (failed_ || packet.empty()) return;
    // With the offload on, usrsctp does not verify the checksum, so a damaged packet has to be
    // dropped here. Without the instruction usrsctp checks it itself.
    if (SctpChecksum::available() && !SctpChecksum::valid(packet)) return;
    usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
}

SctpTransport::SendResult SctpTransport::send(std::uint16_t stream, std::uint32_t ppid, ByteView message,
                                              const ChannelReliability& reliability) {
    // An empty message is refused because an SCTP data chunk must carry at least one byte.
    if (failed_ || message.empty()) return SendResult::failed;
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID | SCTP_SEND_PRINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_ppid = htonl(ppid);
    spa.sendv_sndinfo.snd_flags = SCTP_EOR | (reliability.ordered ? 0 : SCTP_UNORDERED);
    switch (reliability.policy) {
    case ChannelReliability::Policy::reliable: spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_NONE; break;
    case ChannelReliability::Policy::lifetime: spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL; break;
    case ChannelReliability::Policy::retransmits: spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX; break;
    }
    // Milliseconds for a lifetime, a count for retransmits: {false, lifetime, 100} lets usrsctp
    // abandon a message after 100 ms.
    spa.sendv_prinfo.pr_value = reliability.value;
    ssize_t sent = usrsctp_sendv(socket_, message.data(), message.size(), nullptr, 0, &spa, sizeof spa,
                                 SCTP_SENDV_SPA, 0);
    if (sent >= 0) {
        // Keeps the count current between usrsctp's reports; roomChanged later replaces it with a
        // measured figure and the sender-dry event with zero.
        held_ += static_cast<std::int64_t>(message.size());
        return SendResult::sent;
    }
    // `full` is the passing case: the same message can be tried again after the sendable event.
    return errno == EWOULDBLOCK || errno == EAGAIN ? SendResult::full : SendResult::failed;
}

void SctpTransport::resetStream(std::uint16_t stream) {
    if (failed_ || !connected_) return;
    // The structure ends in a list of stream ids without a size of its own, so the buffer adds
    // room for one.
    alignas(sctp_reset_streams) std::uint8_t buffer[sizeof(sctp_reset_streams) + sizeof(std::uint16_t)] = {};
    auto* request = reinterpret_cast<sctp_reset_streams*>(buffer);
    request->srs_assoc_id = SCTP_ALL_ASSOC;
    // Resets only our direction; the peer's reset of its own arrives as SCTP_STREAM_RESET_EVENT.
    request->srs_flags = SCTP_STREAM_RESET_OUTGOING;
    request->srs_number_streams = 1;
    request->srs_stream_list[0] = stream;
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer, sizeof buffer);
}

// However many pieces one packet brings, one drain is posted for them. It carries the id, since
// the transport may be destroyed before it runs.
void SctpTransport::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    owner_.post([id = id_] {
        if (auto* transport = find(id)) transport->drain();
    });
}

void SctpTransport::drain() {
    // Cleared first, so anything queued by an event during this pass can post another drain.
    scheduled_ = false;
    while (!deliveries_.empty() && !failed_) {
        Delivery d = deliveries_.front();
        deliveries_.pop_front();
        ByteView bytes(static_cast<const std::uint8_t*>(d.data), d.length);
        if (d.flags & MSG_NOTIFICATION) {
            notification(bytes);
        } else if (auto message = assembler_.push(d.stream, d.ppid, bytes, (d.flags & MSG_EOR) != 0)) {
            if (events_.received) events_.received(message->stream, message->ppid, std::move(message->bytes));
        }
        std::free(d.data);
    }
    // Several reports of room in one pass give one sendable event. The flag is cleared before the
    // event so that news arriving during it is kept.
    if (roomChanged_ && !failed_) {
        roomChanged_ = false;
        if (events_.sendable) events_.sendable();
    }
}

void SctpTransport::notification(ByteView bytes) {
    // Lengths are checked before the fields they cover are read, first for the common header and
    // then for each kind that needs more.
    if (bytes.size() < sizeof(sctp_notification::sctp_tlv)) return;
    const auto& n = *reinterpret_cast<const sctp_notification*>(bytes.data());
    if (n.sn_header.sn_length > bytes.size()) return;
    switch (n.sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE:
        if (bytes.size() < sizeof(sctp_assoc_change)) return;
        switch (n.sn_assoc_change.sac_state) {
        case SCTP_COMM_UP:
            if (!connected_) {
                connected_ = true;
                if (events_.connected) events_.connected();
            }
            break;
        case SCTP_COMM_LOST:
        case SCTP_SHUTDOWN_COMP:
        case SCTP_CANT_STR_ASSOC: fail(); break;
        default: break;
        }
        break;
    // A peer that shuts down in good order ends the transport just as a lost association does.
    case SCTP_SHUTDOWN_EVENT: fail(); break;
    case SCTP_SENDER_DRY_EVENT:
        // Everything sent has been acknowledged. No schedule is needed, as drain, the caller,
        // looks at roomChanged_ after its loop.
        held_ = 0;
        roomChanged_ = true;
        break;
    case SCTP_PARTIAL_DELIVERY_EVENT:
        if (bytes.size() < sizeof(sctp_pdapi_event)) return;
        if (n.sn_pdapi_event.pdapi_indication == SCTP_PARTIAL_DELIVERY_ABORTED) {
            // The rest of that message will not come, so the pieces gathered so far must not be
            // joined to the next one.
            assembler_.abort(static_cast<std::uint16_t>(n.sn_pdapi_event.pdapi_stream));
        }
        break;
    case SCTP_STREAM_RESET_EVENT: {
        const auto& reset = n.sn_strreset_event;
        if (!(reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) ||
            (reset.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED))) {
            break;
        }
        // The ids fill what is left after the fixed part, two bytes each: 6 bytes left make three
        // streams.
        const std::size_t count = (n.sn_header.sn_length - sizeof(sctp_stream_reset_event)) / sizeof(std::uint16_t);
        for (std::size_t i = 0; i < count && !failed_; ++i) {
            if (events_.streamReset) events_.streamReset(reset.strreset_stream_list[i]);
        }
        break;
    }
    default: break;
    }
}

void SctpTransport::fail() {
    if (failed_) return;
    // Set before the event, so a fault met while the owner reacts is not reported twice.
    failed_ = true;
    if (events_.failed) events_.failed();
}

// Gives null for a transport that is gone and also when called off its owner's thread.
SctpTransport* SctpTransport::find(std::uintptr_t id) {
    auto entry = lookUp(id);
    // Only the owner destroys a transport, so on its thread the pointer stays good.
    return entry && entry->owner->isCurrent() ? entry->transport : nullptr;
}

int SctpTransport::output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
    const auto id = reinterpret_cast<std::uintptr_t>(address);
    auto entry = lookUp(id);
    if (!entry) return -1;
    // Stamped in place before the branch, so the posted copy carries the checksum too.
    if (SctpChecksum::available()) SctpChecksum::stamp(static_cast<std::uint8_t*>(buffer), length);
    ByteView packet(static_cast<const std::uint8_t*>(buffer), length);
    if (entry->owner->isCurrent()) {
        if (entry->transport->events_.send) entry->transport->events_.send(packet);
    } else {
        // The buffer is usrsctp's and good only during this call, so the hop needs a copy of its
        // own.
        entry->owner->post([id, copy = Bytes(packet.begin(), packet.end())] {
            auto* transport = find(id);
            if (transport && transport->events_.send) transport->events_.send(copy);
        });
    }
    return 0;
}

// The callback takes over `data` and must see it freed on every path: here for an unknown id, in
// `queue` after a fault, in `drain` after use, or in the destructor.
int SctpTransport::deliver(struct socket*, union sctp_sockstore, void* data, std::size_t length,
                           struct sctp_rcvinfo info, int flags, void* ulpInfo) {
    const auto id = reinterpret_cast<std::uintptr_t>(ulpInfo);
    Delivery delivery{data, length, info.rcv_sid, ntohl(info.rcv_ppid), flags};
    auto entry = data ? lookUp(id) : std::nullopt;
    if (!entry) {
        std::free(data);
    } else if (entry->owner->isCurrent()) {
        entry->transport->queue(delivery);
    } else {
        entry->owner->post([id, delivery] {
            if (auto* transport = find(id)) {
                transport->queue(delivery);
            } else {
                std::free(delivery.data);
            }
        });
    }
    return 1;
}

int SctpTransport::room(struct socket*, std::uint32_t free, void* ulpInfo) {
    const auto id = reinterpret_cast<std::uintptr_t>(ulpInfo);
    auto entry = lookUp(id);
    if (!entry) return 0;
    // usrsctp tells the free space, and the rest of the buffer is what it holds: of 1,000 bytes
    // with 400 free, 600 are held. More free than sendBuffer counts as 0.
    const std::int64_t held = std::max<std::int64_t>(0, std::int64_t(sendBuffer) - std::int64_t(free));
    if (entry->owner->isCurrent()) {
        entry->transport->roomChanged(held);
    } else {
        entry->owner->post([id, held] {
            if (auto* transport = find(id)) transport->roomChanged(held);
        });
    }
    return 0;
}

void SctpTransport::queue(const Delivery& delivery) {
    // No drain will handle it after a fault, so the piece is freed at once.
    if (failed_) {
        std::free(delivery.data);
        return;
    }
    deliveries_.push_back(delivery);
    schedule();
}

void SctpTransport::roomChanged(std::int64_t held) {
    if (failed_) return;
    held_ = held;
    roomChanged_ = true;
    schedule();
}

}  // namespace tessam::rtc

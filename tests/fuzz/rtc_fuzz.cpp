// What a peer hears from the network before anything is trusted: remote
// descriptions, DTLS datagrams (to a fresh session waiting for a hello) and
// SCTP messages for the data channels (establishment messages, labels,
// partial-delivery pieces). The first byte chooses the target.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtc/channel_hub.h"
#include "rtc/dcep_message.h"
#include "rtc/dtls_certificate.h"
#include "rtc/dtls_transport.h"
#include "rtc/ice_server.h"
#include "rtc/message_assembler.h"
#include "rtc/network_thread.h"
#include "rtc/session_description.h"

namespace {

using namespace tessam;
using namespace tessam::rtc;

// Length-prefixed pieces: one byte of length, then that many bytes.
template <typename F>
void eachPiece(const std::uint8_t* data, std::size_t size, F use) {
    while (size > 0) {
        std::size_t length = data[0];
        ++data;
        --size;
        if (length > size) length = size;
        use(ByteView(data, length));
        data += length;
        size -= length;
    }
}

void description(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = SessionDescription::parse(text)) {
        // What we read we can write, and read back the same.
        auto again = SessionDescription::parse(parsed->write());
        if (!again || again->fingerprint != parsed->fingerprint || again->candidates != parsed->candidates) __builtin_trap();
    }
    IceServer server;
    IceServer::parse(text, server);
    IceCandidate::parse(text);
}

void channels(const std::uint8_t* data, std::size_t size) {
    ChannelHub hub("control", {});
    MessageAssembler assembler(4'096);
    eachPiece(data, size, [&](ByteView piece) {
        if (piece.size() < 3) return;
        const std::uint16_t stream = piece[0] & 3;
        const std::uint8_t kind = piece[1] % 8;
        const std::uint32_t ppid = kind < 4 ? DcepMessage::ppid : 48 + kind;
        auto body = piece.subspan(2);
        if (auto message = assembler.push(stream, ppid, body, (piece[1] & 0x80) != 0)) {
            hub.received(message->stream, message->ppid, std::move(message->bytes));
        }
        if (piece[1] & 0x40) assembler.abort(stream);
        if (piece[1] & 0x20) hub.streamReset(stream);
    });
    DcepMessage::parse(ByteView(data, size));
}

void datagrams(const std::uint8_t* data, std::size_t size) {
    static auto certificate = DtlsCertificate::generate();
    static const std::string fingerprint = DtlsCertificate::generate()->fingerprint();
    // Sessions live on the network thread, as in a peer.
    NetworkThread::shared().run([&] {
        auto dtls = DtlsTransport::create(certificate, DtlsTransport::Role::server, fingerprint, {});
        dtls->start();
        eachPiece(data, size, [&](ByteView datagram) { dtls->receive(datagram); });
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
    case 0: description(data + 1, size - 1); break;
    case 1: channels(data + 1, size - 1); break;
    default: datagrams(data + 1, size - 1); break;
    }
    return 0;
}

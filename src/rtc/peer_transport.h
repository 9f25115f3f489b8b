#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "rtc/channel_hub.h"
#include "rtc/ice_server.h"
#include "rtc/session_description.h"

namespace tessam::rtc {

class DtlsCertificate;
class DtlsTransport;
class IceTransport;
class SctpTransport;

// One peer connection on the network thread: ICE, then DTLS on the chosen
// path, then SCTP inside DTLS, and the data channels inside SCTP. It turns
// descriptions into transports and transport faults into the texts the
// owner shows. Reports nothing after `close`.
class PeerTransport : public std::enable_shared_from_this<PeerTransport> {
public:
    struct Config {
        bool offerer = false;
        std::string label;
        ChannelReliability reliability;
        std::vector<IceServer> servers;
        bool relayOnly = false;
        std::vector<std::string> localAddresses;
    };
    struct Events {
        std::function<void(std::string sdp)> description;
        std::function<void(const char* text)> failure;
        std::function<void(bool relayed)> route;
        ChannelHub::Events channels;
    };

    static constexpr const char* routeLost = "No se pudo mantener la ruta de Internet.";
    static constexpr const char* invitationUnprepared = "No se pudo preparar la invitación.";
    static constexpr const char* invitationInvalid = "Invitación de Internet no válida.";
    static constexpr const char* answerUnprepared = "No se pudo responder a la invitación.";

    // On the network thread. None when the certificate or the agent cannot be made.
    static std::shared_ptr<PeerTransport> create(Config config, Events events);
    ~PeerTransport();

    void start();
    void setRemote(const std::string& sdp, bool offer);
    void send(const std::string& label, SharedBytes message);
    // Tears everything down: SCTP abort, DTLS close_notify, ICE close; no event follows.
    void close();

private:
    PeerTransport(Config config, Events events);
    bool setUp();
    void gathered();
    void applyRemoteIce();
    void emitDescription();
    void iceConnected();
    void sctpConnected();
    void startSctp();
    void lost();
    void fail(const char* text);

    Config config_;
    Events events_;
    std::shared_ptr<const DtlsCertificate> certificate_;
    std::unique_ptr<IceTransport> ice_;
    std::unique_ptr<DtlsTransport> dtls_;
    std::unique_ptr<SctpTransport> sctp_;
    std::unique_ptr<ChannelHub> hub_;
    std::optional<SessionDescription> remote_;
    bool dtlsClient_ = false;
    bool started_ = false;
    bool iceUp_ = false;
    bool remoteIceApplied_ = false;
    bool routeLost_ = false;
    bool closed_ = false;
};

}  // namespace tessam::rtc

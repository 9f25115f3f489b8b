#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/main_timer.h"
#include "base/serial_queue.h"
#include "base/uuid.h"
#include "internet/internet_send_queues.h"
#include "internet/lane_peer.h"
#include "internet/opus_audio_decoder.h"
#include "internet/opus_audio_encoder.h"
#include "internet/rendezvous_port.h"
#include "base/queue_timer_scheduler.h"
#include "wire/approval_handshake.h"
#include "wire/rate_gate.h"
#include "wire/session_link.h"

namespace tessam {

// The invitation room as the link uses it. The link text and the tokens are
// secrets: they never reach a log.
struct InternetRoom {
    std::string hostID;      // the host's 12-digit device ID
    std::string guestToken;  // the guest's credential for the room
    std::string linkText;    // what the host shares ("ulk2://…")
};

// What only the host knows of its room.
struct InternetHostSecrets {
    std::string ownerToken;
    std::string pilotKey;
};

struct InternetLinkSettings {
    std::string name;  // this side's display name; cut to 80 characters
    std::vector<std::string> iceServers;
    bool requestRelay = false;  // ask the service for TURN settings before creating the peers
    bool relayOnly = false;
    std::shared_ptr<RendezvousPort> rendezvous;
    std::shared_ptr<DescriptionSealer> sealer;
};

// How long an internet link waits; the defaults are the protocol's.
struct InternetLinkTiming {
    double tick = 0.02;
    double heartbeatInterval = 2;
    double silenceLimit = 30;
    double routeDeadline = 90;      // guest: the control lane must open by then
    double approvalDeadline = 120;  // from the control lane's opening
    double pollInterval = 1;        // host: between two looks for an answer
};

struct InternetLinkEnvironment {
    std::shared_ptr<const Clock> clock = SystemClock::shared();
    std::shared_ptr<QueueScheduler> scheduler = QueueTimerScheduler::shared();
    LanePeerFactory peers = rtcLanePeers();
    InternetLinkTiming timing;
};

// A session over the internet: five peer connections side by side, one per
// lane (control, video, programme, voice, files), each with one data channel.
// The host offers, stores its sealed offer with the rendezvous service and
// polls for the guest's answer; the guest fetches the offer and answers. Then
// the approval handshake runs on the control lane, and after it the session's
// packets travel each on its lane with its own queue and caps. All state lives
// on the serial queue "tessam.internet.session"; every operation posts there
// and every callback runs there. One link serves one attempt; it ends once,
// with one reason, and is not reused.
class InternetLink final : public SessionLink, public std::enable_shared_from_this<InternetLink> {
public:
    using Role = LinkRole;

    static constexpr int rateLimitMessages = 8'192;
    static constexpr std::int64_t sendLimit = 262'144;
    static constexpr std::int64_t fileSendLimit = 524'288;

    // Both throw when an Opus coder cannot be made (WireError) or when a
    // setting lacks its rendezvous service or sealer (std::invalid_argument).
    static std::shared_ptr<InternetLink> createHost(InternetRoom room, InternetHostSecrets secrets,
                                                    InternetLinkSettings settings,
                                                    InternetLinkEnvironment environment = {});
    static std::shared_ptr<InternetLink> createGuest(InternetRoom room, InternetLinkSettings settings,
                                                     InternetLinkEnvironment environment = {});
    ~InternetLink() override;

    Role role() const { return role_; }
    const SerialQueue& queue() const { return queue_; }

    std::function<void()> onVideoBackpressure;
    std::function<void(const std::string& linkText)> onInvitation;  // host: the offer is stored

    void start();
    void approve() override;
    void send(Packet packet) override;
    void sendFile(Packet packet) override;
    void close() override;
    void enableScreenSwitching() override {}
    void discardPendingProgramVideo() override;

    // Texts the link reports.
    static constexpr const char* checkingRelay = "Comprobando el servidor de apoyo…";
    static constexpr const char* preparingRoutes = "Preparando rutas cifradas de Internet…";
    static constexpr const char* reachable = "Disponible por Internet. Comparte tu enlace privado.";
    static constexpr const char* directRoute = "Ruta directa cifrada. Esperando aceptación.";
    static constexpr const char* relayedRoute = "Ruta de apoyo cifrada. Esperando aceptación.";
    static constexpr const char* mediaLaneLost =
        "Se interrumpió la ruta de imagen o audio. Vuelve a conectar si no se recupera.";
    static constexpr const char* voiceSeparate = "Voz Opus por conexión independiente";
    static constexpr const char* voiceSharedUntilOpen = "Voz Opus compartida hasta abrir su ruta";
    static constexpr const char* voiceShared = "Voz Opus por ruta compartida";
    static constexpr const char* relayUnavailable =
        "El servidor de apoyo no está disponible. Comprueba la configuración de Internet y vuelve a llamar.";
    static constexpr const char* transportUnavailable = "No se pudo preparar el transporte de Internet.";
    static constexpr const char* noRoute =
        "No se encontró una ruta de Internet. Comprueba que ambos equipos siguen disponibles; la red puede estar "
        "bloqueando UDP.";
    static constexpr const char* notAccepted = "La llamada no ha sido aceptada. Puedes volver a llamar.";
    static constexpr const char* connectionLost = "La conexión de Internet se ha interrumpido. Puedes volver a llamar.";
    static constexpr const char* peerEnded = "La otra persona ha terminado la sesión.";
    static constexpr const char* invalidMessage = "Mensaje de Internet no válido. Se ha detenido la sesión.";
    static constexpr const char* peerSilent = "El otro equipo ha dejado de responder. Puedes volver a llamar.";
    static constexpr const char* tooManyControls = "Demasiados controles pendientes.";
    static constexpr const char* tooMuchFileData = "Demasiados datos de archivo pendientes.";
    static constexpr const char* audioEncodingFailed = "No se pudo codificar el audio para Internet.";
    static constexpr const char* invalidDescription = "Descripción de conexión no válida.";
    static constexpr const char* serviceRefusedKey = "El servicio no reconoce la clave piloto o la invitación.";
    static constexpr const char* invitationInUse = "La invitación ya está en uso o cambió. Vuelve a copiar el enlace.";
    static constexpr const char* serviceNotConfigured = "Falta configurar el servicio de conexión en el alojamiento.";
    static constexpr const char* serviceUnreachable =
        "No se pudo contactar o verificar el servicio de conexión por Internet.";

private:
    struct Private {};

public:
    InternetLink(Private, Role role, InternetRoom room, std::optional<InternetHostSecrets> secrets,
                 InternetLinkSettings settings, InternetLinkEnvironment environment);

private:
    double now() const { return environment_.clock->uptime(); }
    // Posts `work` to the queue holding the link weakly.
    template <typename F>
    void later(F work);

    // Set-up and teardown.
    void begin();
    void requestRelay();
    void startPeers(const std::vector<std::string>& iceServers);
    void wire(const std::shared_ptr<LanePeer>& peer, RTCLane lane);
    void laneOpened(RTCLane lane);
    void laneFailed(RTCLane lane);
    void routeReported(RTCLane lane, bool relayed);
    void finishApproval();
    void fail(const std::string& reason);

    // Rendezvous.
    void collect(RTCLane lane, std::string sdp);
    void publish(const LaneDescriptions& set);
    void publishedOffer();
    void answer(const LaneDescriptions& set);
    void pollAnswer();
    void fetchOffer();
    void apply(const LaneDescriptions& set, const std::string& type);
    void signalingFailed(int status);
    // Sends one operation; `then` runs on the queue with the reply while the
    // signalling round it belongs to is still current.
    void signal(std::string operation, std::string token, std::map<std::string, std::string> fields,
                std::function<void(const RendezvousResult::Reply&)> then,
                std::function<void(int status)> failed = nullptr);

    // Receiving.
    void receive(RTCLane lane, const SharedBytes& message);
    bool admitBeforeApproval(const Packet& packet);
    bool admitAfterApproval(RTCLane lane, const Packet& packet);

    // Sending.
    void enqueue(const Packet& packet);
    void pump(RTCLane lane);
    void tick();
    bool isOpen(RTCLane lane) const { return open_.contains(lane); }

    const Role role_;
    SerialQueue queue_;
    const std::string name_;
    const InternetRoom room_;
    const std::optional<InternetHostSecrets> secrets_;
    const InternetLinkSettings settings_;
    InternetLinkEnvironment environment_;

    std::map<RTCLane, std::shared_ptr<LanePeer>> peers_;
    std::set<RTCLane> open_;
    std::map<std::string, std::string> descriptions_;
    Uuid generation_;
    bool appliedRemote_ = false;
    bool published_ = false;
    bool approved_ = false;
    ApprovalHandshake handshake_;
    bool closed_ = false;
    bool secureReady_ = false;
    bool started_ = false;
    double lastReceive_ = 0;
    RateGate rate_{rateLimitMessages};
    double lastHeartbeat_ = 0;
    std::shared_ptr<ScheduledWork> timer_;
    std::shared_ptr<ScheduledWork> routeDeadline_;
    std::shared_ptr<ScheduledWork> approvalDeadline_;
    std::shared_ptr<ScheduledWork> pollWait_;

    InternetSendQueues queues_;
    std::set<RTCLane> sending_;
    OpusAudioEncoder voiceEncoder_;
    OpusAudioEncoder programEncoder_;
    OpusAudioDecoder voiceDecoder_;
    OpusAudioDecoder programDecoder_;
};

template <typename F>
void InternetLink::later(F work) {
    queue_.post([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

}  // namespace tessam

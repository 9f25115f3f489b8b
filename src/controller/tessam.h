#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariant>

#include "base/uuid.h"
#include "controller/completion.h"
#include "controller/control_grants.h"
#include "controller/internet_availability.h"
#include "controller/microphone_capture.h"
#include "controller/recording_consent.h"
#include "controller/quality_negotiation.h"
#include "controller/screen_switch.h"
#include "qt/published_property.h"
#include "controller/screen_capture.h"
#include "controller/session_state.h"
#include "controller/tessam_services.h"
#include "identity/device_identity.h"
#include "lan/network_endpoint.h"
#include "media/capture_quality.h"
#include "media/video_frame.h"
#include "recording/recording_tap.h"
#include "transfer/file_transfers.h"
#include "wire/remote_cursor.h"
#include "wire/remote_input.h"

namespace tessam {

class LocalDirectory;

// The session controller: the one object that owns every session and
// everything the window shows about it. It lives on the main thread; links,
// receivers and monitors report on their own queues, and their reports hop to
// the main queue, where those of an ended session (an old generation) are
// dropped. Made once by the application with create().
class Tessam final : public QObject,
                     public std::enable_shared_from_this<Tessam>,
                     private InternetAvailability::Session,
                     private ControlGrants::Session,
                     private RecordingConsent::Session,
                     private QualityNegotiation::Session,
                     private ScreenSwitch::Session {
    Q_OBJECT

public:
    enum class Role { host, guest };
    Q_ENUM(Role)

    // The capability strings of every pairing offer, in this order.
    static const std::vector<std::string>& capabilities();

    // Texts used in more than one place.
    static constexpr const char* preparingStatus = "Preparando conexión cifrada…";
    static constexpr const char* stoppedReason = "Sesión detenida.";
    static constexpr const char* rejectedReason = "Llamada rechazada.";
    static constexpr const char* sleepReason = "Sesión detenida al suspender o cambiar la sesión del escritorio.";
    static constexpr const char* waitingForFrame = "Esperando primer fotograma capturado…";

    // Builds the controller and runs its start-up: path monitors, device ID,
    // temporary identity and listening, quit hook, system observers.
    static std::shared_ptr<Tessam> create(TessamServices services);
    ~Tessam() override;

    // ---- Published state --------------------------------------------------
    TESSAM_PUBLISHED(Role, role, setRole) = Role::host;
    TESSAM_BOUND(bool, settings, setSettings) = true;
    TESSAM_PUBLISHED(QString, status, setStatus) =
        QStringLiteral("Introduce el ID o enlace privado de la otra persona y pulsa Llamar.");
    TESSAM_PUBLISHED(bool, identityReady, setIdentityReady) = false;
    TESSAM_PUBLISHED(bool, persistentIdentity, setPersistentIdentity) = false;
    TESSAM_PUBLISHED(bool, unlockingKeychain, setUnlockingKeychain) = false;
    TESSAM_PUBLISHED(bool, networkVerified, setNetworkVerified) = false;
    TESSAM_PUBLISHED(bool, networkAvailable, setNetworkAvailable) = false;
    TESSAM_PUBLISHED_IN(session_, QString, sessionLabel, setSessionLabel)
    TESSAM_PUBLISHED_IN(session_, bool, active, setActive)
    TESSAM_PUBLISHED_IN(session_, bool, connected, setConnected)
    TESSAM_PUBLISHED(bool, busy, setBusy) = false;
    TESSAM_BOUND(quint32, selected, setSelected) = 0;
    TESSAM_PUBLISHED(QString, joinText, setJoinText);
    TESSAM_PUBLISHED(QString, callID, setCallID);
    TESSAM_BOUND(QString, target, setTarget);
    TESSAM_PUBLISHED(bool, available, setAvailable) = false;
    TESSAM_PUBLISHED(bool, accepting, setAccepting) = false;
    TESSAM_PUBLISHED(QString, availabilityStatus, setAvailabilityStatus) =
        QStringLiteral("Preparando recepción de llamadas…");
    // Empty while no notice is pending.
    TESSAM_BOUND(QString, connectionNotice, setConnectionNotice);
    TESSAM_PUBLISHED(QString, deviceID, setDeviceID) = QStringLiteral("Preparando ID…");
    TESSAM_PUBLISHED(QString, shareText, setShareText);
    TESSAM_BOUND(bool, internetMode, setInternetMode) = false;
    TESSAM_PUBLISHED(QString, internetEndpoint, setInternetEndpoint);
    TESSAM_PUBLISHED(QString, internetPilotKey, setInternetPilotKey);
    // The caller's display name as it announced itself; nothing vouches for it.
    TESSAM_PUBLISHED(QString, peer, setPeer);
    TESSAM_PUBLISHED_IN(session_, bool, requestPending, setRequestPending)
    // Kept by the control grants.
    TESSAM_FORWARDED(bool, controlRequested, controlGrants_->requested())
    TESSAM_PUBLISHED_IN(session_, bool, peerCanSwitchScreen, setPeerCanSwitchScreen)
    // Kept by the screen switch.
    Q_PROPERTY(bool screenSwitching READ screenSwitching NOTIFY screenSwitchingChanged)
    Q_PROPERTY(bool peerRequestedScreen READ peerRequestedScreen WRITE setPeerRequestedScreen
                   NOTIFY peerRequestedScreenChanged)
    Q_PROPERTY(bool askedForScreen READ askedForScreen NOTIFY askedForScreenChanged)
public:
    bool screenSwitching() const { return screenSwitch_->switching(); }
    bool peerRequestedScreen() const { return screenSwitch_->peerRequested(); }
    void setPeerRequestedScreen(bool requested) { screenSwitch_->setPeerRequested(requested); }
    bool askedForScreen() const { return screenSwitch_->asked(); }
Q_SIGNALS:
    void screenSwitchingChanged();
    void peerRequestedScreenChanged();
    void askedForScreenChanged();
private:
    TESSAM_BOUND(QString, keyboardNotice, setKeyboardNotice) =
        QStringLiteral("Haz clic en la imagen para usar el teclado remoto.");
    // Empty while this guest holds no control.
    TESSAM_PUBLISHED_IN(session_, QString, controlEpoch, setControlEpoch)
    TESSAM_FORWARDED(bool, controlOnHost, controlGrants_->granted())
    TESSAM_PUBLISHED_IN(session_, bool, micOn, setMicOn)
    TESSAM_PUBLISHED(bool, micBusy, setMicBusy) = false;
    TESSAM_BOUND(double, jitter, setJitter) = 80;
    TESSAM_BOUND(double, offset, setOffset) = 0;
    TESSAM_BOUND(double, turboContrast, setTurboContrast) = 1.0;
    TESSAM_PUBLISHED_IN(session_, bool, peerCanVideoOptions, setPeerCanVideoOptions)
    TESSAM_PUBLISHED_IN(session_, bool, peerCanTurbo, setPeerCanTurbo)
    TESSAM_PUBLISHED_IN(session_, bool, peerCanSetQuality, setPeerCanSetQuality)
    TESSAM_PUBLISHED_IN(session_, QString, voiceStatus, setVoiceStatus)
    // Kept by the quality negotiation.
    Q_PROPERTY(bool qualityBusy READ qualityBusy NOTIFY qualityBusyChanged)
public:
    bool qualityBusy() const { return qualityNegotiation_->busy(); }
Q_SIGNALS:
    void qualityBusyChanged();
private:
    TESSAM_BOUND(double, programVolume, setProgramVolume) = 1.0;
    TESSAM_BOUND(double, voiceVolume, setVoiceVolume) = 1.0;
    TESSAM_PUBLISHED(QString, captureStats, setCaptureStats) = QString::fromUtf8(waitingForFrame);
    TESSAM_PUBLISHED(QString, stats, setStats) = QStringLiteral("Sin medios recibidos");
    TESSAM_PUBLISHED(QString, lastSessionEvent, setLastSessionEvent);
    TESSAM_PUBLISHED_IN(session_, bool, peerCanRecord, setPeerCanRecord)
    // Kept by the recording consent. The four identifiers are empty when unset.
    TESSAM_FORWARDED(QString, recordingRequestID, recordingConsent_->requestID())
    TESSAM_FORWARDED(QString, recordingPendingID, recordingConsent_->pendingID())
    TESSAM_FORWARDED(QString, recordingLocalID, recordingConsent_->localID())
    TESSAM_FORWARDED(QString, recordingRemoteID, recordingConsent_->remoteID())
    TESSAM_FORWARDED(bool, recordingFinishing, recordingConsent_->finishing())
    TESSAM_FORWARDED(QString, recordingMessage, recordingConsent_->message())
    // The folder of the last finished recording; empty when none.
    TESSAM_FORWARDED(QString, recordingURL, recordingConsent_->url())

    // Published values that are not plain Qt types.
    Q_PROPERTY(QVariantList displays READ displayList NOTIFY displaysChanged)
    Q_PROPERTY(QString captureQuality READ captureQualityText NOTIFY captureQualityChanged)
    Q_PROPERTY(QVariant remoteCursor READ remoteCursorValue NOTIFY remoteCursorChanged)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)

    // Derived on every read.
    Q_PROPERTY(bool recordingActive READ recordingActive NOTIFY stateChanged)
    Q_PROPERTY(bool sessionPending READ sessionPending NOTIFY stateChanged)
    Q_PROPERTY(QString localLabel READ localLabel NOTIFY stateChanged)

public:
    const std::vector<ShareableDisplay>& displays() const { return displays_; }
    QVariantList displayList() const;
    CaptureQuality captureQuality() const { return captureQuality_; }
    QString captureQualityText() const;
    const std::optional<RemoteCursor>& remoteCursor() const { return remoteCursor_; }
    QVariant remoteCursorValue() const;
    // The latest picture of the peer's screen (guest); null when none.
    QImage image() const;
    bool hasImage() const { return image_.has_value(); }

    bool recordingActive() const;
    bool sessionPending() const;
    QString localLabel() const;

    // ---- Operations of the window -----------------------------------------
    // The call button: a private link or a twelve-digit ID in `target`.
    Q_INVOKABLE void call();
    // The host accepts the pending call.
    Q_INVOKABLE void accept();
    // Ends whatever runs and listens again: "Llamada rechazada.", "Sesión detenida.", …
    Q_INVOKABLE void disconnect(const QString& reason);
    // Retry reception on the last port.
    Q_INVOKABLE void startAvailability();
    void startAvailability(std::optional<std::uint16_t> port);
    Q_INVOKABLE void useTemporaryIdentity();
    Q_INVOKABLE void authorizeKeychain();
    Q_INVOKABLE void forgetPairings();
    Q_INVOKABLE void copyDeviceID();
    Q_INVOKABLE void copyInvitation();
    // A guest holding control releases every remote key and button.
    Q_INVOKABLE void releaseInput();
    // Sends one input under the control held; dropped unless its epoch is that one.
    Q_INVOKABLE void sendInput(const RemoteInput& input);
    Q_INVOKABLE void stopRecording(bool notify);
    // The record button: true when a folder is now asked for, by the folder
    // dialog of the services or, without one, by the window, which hands it
    // to recordInFolder(); an empty folder cancels.
    Q_INVOKABLE bool requestRecording();
    Q_INVOKABLE void recordInFolder(const QString& directory);
    // This user's consent (true) or refusal of the peer's request.
    Q_INVOKABLE void answerRecording(bool accept);

private:
    std::shared_ptr<RecordingConsent> recordingConsent_;
    // What the recording reaches of the session.
    bool peerRecords() const override { return session_.peerCanRecord; }
    void openSettings() override { setSettings(true); }
    void sendRecording(PacketKind kind, Bytes payload) override { send(kind, std::move(payload)); }
    void recorderFreed() override { scheduleMemoryRelease(); }
    void recordingMoved(RecordingConsent::Field field) override;

public:
    // Lists the displays that can be shared and keeps `selected` among them.
    Q_INVOKABLE void listDisplays();
    // The microphone on or off, on either side of a connected session.
    Q_INVOKABLE void toggleMicrophone();
    // Pushes buffer, offset and volumes into the play-out as they are.
    Q_INVOKABLE void updatePlayback();
    // The same, and the play-out clock starts over with the new delays.
    Q_INVOKABLE void applyTiming();
    // Keeps buffer and offset in range and applies them once they have not
    // changed for 0.15 s.
    Q_INVOKABLE void scheduleTiming();

    // ---- Side panel: screen and control prompts, connection settings -------
    // The guest declines the host's wish to see its screen.
    Q_INVOKABLE void declineScreenRequest();
    // Asks for the internet settings file, keeps its values and applies them.
    Q_INVOKABLE void importInternetSettings();
    // Starts reception again in the mode `internetMode` selects.
    Q_INVOKABLE void configureInternet();
    // ---- Internet settings: the relay flag and the host's room ----------------
    bool internetRelayEnabled() const { return internetRelayEnabled_; }
    // The room this computer opens as host: made on first use from the
    // current endpoint and pilot key (trimmed) and this identity's ID, then
    // reused until the settings are applied again. Null without an identity,
    // or when the endpoint or the key is refused.
    const InternetHostContext* internetHostContext();
    const std::optional<InternetHostContext>& internetContext() const { return internetContext_; }

private:
    // Memory only: the room's tokens and key are secrets.
    std::optional<InternetHostContext> internetContext_;

public:
    // ---- Internet calls: the host's room as reception, joining by link -------
    // Hosts joined by their internet link during this run, by 12-digit ID.
    const std::map<std::string, InternetInvitation>& internetInvitations() const;

private:
    std::shared_ptr<InternetAvailability> internetAvailability_;
    // What internet calls reach of the session.
    QString roomEndpoint() const override { return internetEndpoint_; }
    const InternetHostContext* hostRoom() override { return internetHostContext(); }
    bool relayWanted() const override { return internetRelayEnabled_; }
    std::optional<std::string> ownID() const override;
    std::string roomName() const override;
    std::string callerName() const override { return displayName("Mac"); }
    void showAvailability(const QString& text) override { setAvailabilityStatus(text); }
    void showStatus(const QString& text) override { setStatus(text); }
    Uuid currentGeneration() const override { return generation_; }
    Uuid receiveBy(InternetLinkHandle& handle) override;
    void roomAdvertised(const QString& link, const QString& status) override;
    void callBy(InternetLinkHandle& handle, const std::string& hostID) override;
    // ---- end of internet calls -------------------------------------------------

public:
    // ---- Session bar, remote area and quality picker ------------------------
    // The four presets in order, each {"label", "detail"}.
    Q_PROPERTY(QVariantList qualityPresets READ qualityPresets CONSTANT)
    QVariantList qualityPresets() const;
    // A connected guest asks the host for mouse and keyboard.
    Q_INVOKABLE void requestControl();
    // Takes control back from the guest, or declines its request.
    Q_INVOKABLE void revokeControl();
    // The application switcher (Alt-Tab) on the host, for a connected guest holding control.
    Q_INVOKABLE void switchRemoteApplication();
    // A connected host asks the guest to show its screen instead.
    Q_INVOKABLE void requestOtherScreen();
    // The preset by its label: at once without a session, applied to the
    // running capture on a host.
    Q_INVOKABLE void selectQuality(const QString& label);
    void selectQuality(CaptureQuality quality);

    // ---- Control grants and cursor -----------------------------------------
    // The host hands mouse and keyboard to the guest under a fresh epoch.
    Q_INVOKABLE void grantControl();
    // The host's pointer travels in cursor messages instead of the video.
    bool cursorMode() const { return controlGrants_->cursorMode(); }
    // Cursor messages sent by this controller; never reset.
    std::uint64_t cursorSerial() const { return controlGrants_->cursorSerial(); }

private:
    std::shared_ptr<ControlGrants> controlGrants_;
    // What control reaches of the session.
    bool peerTakesCursor() const override { return session_.peerCanCursor; }
    std::optional<std::uint32_t> sharedDisplayID() const override;
    void sendControl(PacketKind kind, Bytes payload) override { send(kind, std::move(payload)); }
    void controlMoved(ControlGrants::Field field) override;

public:
    // ---- Plain state, for the views of other parts and for tests ------------
    const std::shared_ptr<FileTransfers>& files() const { return files_; }
    const std::shared_ptr<SharingNotice>& sharingNotice() const { return sharingNotice_; }
    RecordingTap& recordingTap() { return *recordingTap_; }
    const std::shared_ptr<SessionLink>& link() const { return link_; }
    const std::shared_ptr<SessionLink>& incomingLink() const { return incomingLink_; }
    const std::shared_ptr<MediaReceiverPort>& receiver() const { return receiver_; }
    const std::shared_ptr<ScreenCapture>& screenSource() const { return source_; }
    const std::shared_ptr<MicrophoneCapture>& microphone() const { return microphone_; }
    const std::optional<CaptureQuality>& activeQuality() const { return session_.activeQuality; }
    const Uuid& generation() const { return generation_; }
    const Uuid& availabilityGeneration() const { return availabilityGeneration_; }
    const Uuid& identityOperation() const { return identityOperation_; }
    const std::optional<DeviceIdentity>& identity() const { return identity_; }
    const std::map<std::string, Bytes>& memoryPairings() const { return memoryPairings_; }
    // Keys a peer offered under an ID already paired with another key. They
    // wait for the user's consent; until then the first key stays.
    const std::map<std::string, Bytes>& pairingReplacements() const { return pairingReplacements_; }
    const std::optional<Bytes>& pendingPairingKey() const { return pendingPairingKey_; }
    const std::optional<std::string>& expectedPeerID() const { return expectedPeerID_; }
    std::uint16_t listeningPort() const { return listeningPort_; }
    bool peerCanH264() const { return session_.peerCanH264; }
    bool peerCanCursor() const { return session_.peerCanCursor; }
    bool peerHasRecordingClock() const override { return session_.peerHasRecordingClock; }
    std::optional<double> remoteRecordingOffset() const override { return session_.remoteRecordingOffset; }
    double clockRTT() const { return session_.clockRTT; }
    std::size_t outstandingClockProbes() const { return session_.clockProbes.size(); }
    const std::optional<ShareableDisplay>& capturedDisplay() const { return session_.capturedDisplay; }
    bool wifiAvailable() const { return wifiAvailable_; }
    bool ethernetAvailable() const { return ethernetAvailable_; }
    // The private IPv4 addresses of this computer, best first.
    std::vector<std::string> localIPv4() const;

Q_SIGNALS:
    // Any published value changed.
    void stateChanged();
    void displaysChanged();
    void captureQualityChanged();
    void remoteCursorChanged();
    void imageChanged();

private:
    struct Private {};

public:
    Tessam(Private, TessamServices services);

private:
    // Runs work on the main queue for the session of `generation`, if it and
    // the controller are still there.
    class SessionHop {
    public:
        SessionHop(std::weak_ptr<Tessam> controller, Uuid generation, std::shared_ptr<MainQueue> queue)
            : controller_(std::move(controller)), generation_(generation), queue_(std::move(queue)) {}
        void operator()(std::function<void(Tessam&)> work) const;

    private:
        std::weak_ptr<Tessam> controller_;
        Uuid generation_;
        std::shared_ptr<MainQueue> queue_;
    };

    // Start-up.
    void startUp();
    void pathChanged(NetworkInterfaceType type, bool satisfied);
    void finishBeforeQuit(std::function<void()> finished);
    void postToMain(std::function<void(Tessam&)> work);

    // Session wiring.
    void prepare(PreparedLink& prepared, bool passive);
    void handleVideoBackpressure();
    void handleImage(const VideoFrame& frame);
    void handleStats(std::uint64_t video, std::uint64_t program, std::uint64_t voice);
    void handleSecureReady();
    void handleRequest(const std::string& name, const std::weak_ptr<SessionLink>& from);
    void handleApproved(const Uuid& session);
    void handleFileStatus(bool ready);
    void showFileAttention();
    void handleReceiverStatus(const std::string& message);

    // Capture and microphone.
    void beginCapture(const Uuid& session, std::function<void()> done);
    void captureStarted(const Uuid& session, const std::shared_ptr<ScreenCapture>& source,
                        std::optional<std::string> error, std::function<void()> done);
    void handleCaptureError(const std::string& text);
    void microphoneAuthorized(const Uuid& session, const std::shared_ptr<MicrophoneCapture>& microphone, bool granted);
    void microphoneStarted(const Uuid& session, const std::shared_ptr<MicrophoneCapture>& microphone,
                           std::optional<std::string> error);
    void handleMicrophoneError(const std::shared_ptr<MicrophoneCapture>& microphone, const std::string& text);
    // Every media packet this computer produces: to the recording tap, then
    // to the link held when it was made. Runs on the producer's thread.
    static std::function<void(const Packet&)> forwardMediaPacket(std::shared_ptr<RecordingTap> tap,
                                                                 SessionRecorder::Lane lane,
                                                                 std::weak_ptr<SessionLink> link);
    // The body of a quality message to this peer.
    Bytes qualityPayload(CaptureQuality quality) const;

    // Dispatcher.
    void handleMediaPacket(const Packet& packet, const std::weak_ptr<MediaReceiverPort>& receiver);
    void dispatch(const Packet& packet);
    void handleAccepted(const Packet& packet);
    void handlePairing(const Packet& packet);

    // Availability.
    void stopAvailability();
    void handleListening(std::uint16_t port, const Uuid& period, const std::string& address,
                         const DeviceIdentity& identity);
    void handleClosedReason(const std::string& reason, const std::weak_ptr<SessionLink>& closed);
    void restartAfterListenerFailure(const std::string& reason);
    std::string displayName(const std::string& fallback) const;

    // Calls.
    void join();
    void callByID();
    void searchDirectory(const std::string& digits, std::optional<Bytes> key);
    void handleDirectoryError(const std::string& reason);
    void handleDirectoryFound(const NetworkEndpoint& endpoint, const std::optional<Bytes>& key,
                              const std::string& digits);
    void acceptDisplays(std::optional<std::vector<ShareableDisplay>> displays, const std::string& error,
                        const Uuid& session);

    // Ending.
    void endSession(const std::string& reason) override;
    // Back to the values before any session, announcing those that change.
    void replaceSession();
    // Once an ended session's parts have stopped on their own queues, what
    // they freed goes back to the system.
    void scheduleMemoryRelease();
    void closeLink(std::shared_ptr<SessionLink> link);

    // Identity.
    void rememberPeer(const std::string& id, const Bytes& key, bool verified, std::function<void()> done);
    bool keepsOtherKey(const std::string& id, const Bytes& key, const std::optional<Bytes>& known, bool verified);

    // Recording.
    void measureRecordingClock() override;
    void sendClockProbe(const Uuid& session, int count);
    void receiveRecording(const Packet& packet);
    void receiveRecordingClock(const Packet& packet);

    // Side panel.
    void applyInternetSettings(std::optional<InternetSettings> settings);
    // ---- Session bar, remote area and quality picker ------------------------
    void setCaptureQuality(CaptureQuality quality);
    // ---- Quality negotiation and screen switching ----------------------------
    std::shared_ptr<QualityNegotiation> qualityNegotiation_;
    // What the quality negotiation reaches of the session.
    bool sessionConnected() const override { return session_.connected; }
    bool hosting() const override { return role_ == Role::host; }
    bool peerTurbo() const override { return session_.peerCanTurbo; }
    bool peerTakesQuality() const override { return session_.peerCanSetQuality; }
    std::shared_ptr<ScreenCapture> capture() const override { return source_; }
    bool captureQualityKnown() const override { return session_.activeQuality.has_value(); }
    void captureQualityApplied(CaptureQuality quality) override { session_.activeQuality = quality; }
    CaptureQuality shownQuality() const override { return captureQuality_; }
    void showQuality(CaptureQuality quality) override { setCaptureQuality(quality); }
    double shownContrast() const override { return turboContrast_; }
    void showContrast(double contrast) override { setTurboContrast(contrast); }
    void sendQuality(PacketKind kind, CaptureQuality quality) override { send(kind, qualityPayload(quality)); }
    void qualityBusyMoved() override;
    std::shared_ptr<ScreenSwitch> screenSwitch_;
    // What the screen switch reaches of the session.
    bool peerSwitches() const override { return session_.peerCanSwitchScreen; }
    std::uint32_t selectedDisplay() const override { return selected_; }
    void showSettings(bool shown) override { setSettings(shown); }
    void endRecording() override { stopRecording(true); }
    void withdrawControl() override { revokeControl(); }
    void offerDisplay(const ShareableDisplay& display) override;
    void viewPeerScreen() override;
    void shareOwnScreen() override;
    void sendSwitch(PacketKind kind, const std::string& token) override {
        send(kind, Bytes(token.begin(), token.end()));
    }
    void switchingMoved() override;
    void peerRequestMoved() override;
    void askedMoved() override;

public:
    // A connected guest offers its own screen in place of the host's.
    Q_INVOKABLE void offerMyScreen();
    // This guest's unanswered screen offer; none while it has none.
    const std::optional<std::string>& pendingScreenOffer() const { return screenSwitch_->pendingOffer(); }

private:
    // ---- end of quality negotiation and screen switching ---------------------

    void setDisplays(std::vector<ShareableDisplay> displays);
    void setRemoteCursor(std::optional<RemoteCursor> cursor);
    void setImage(std::optional<VideoFrame> frame);
    void send(PacketKind kind, Bytes payload);

    TessamServices services_;

    // Identity.
    std::map<std::string, Bytes> memoryPairings_;
    std::map<std::string, Bytes> pairingReplacements_;
    Uuid identityOperation_ = Uuid::random();
    std::optional<DeviceIdentity> identity_;

    // Reception.
    std::shared_ptr<SessionLink> incomingLink_;
    Uuid availabilityGeneration_ = Uuid::random();
    std::uint16_t listeningPort_ = 0;
    int listenerFailures_ = 0;
    std::shared_ptr<ScheduledWork> availabilityRetry_;

    // Calls.
    std::vector<ShareableDisplay> displays_;
    std::shared_ptr<LocalDirectory> directory_;
    std::optional<Bytes> pendingPairingKey_;
    std::optional<std::string> expectedPeerID_;
    bool internetRelayEnabled_ = true;

    // Peer capabilities and media.
    std::optional<RemoteCursor> remoteCursor_;
    std::optional<VideoFrame> image_;
    CaptureQuality captureQuality_ = CaptureQuality::sharp;
    std::shared_ptr<ScheduledWork> timingTask_;

    // What a session changes; replaced whole when it ends.
    SessionState session_;

    // Session objects.
    std::shared_ptr<SessionLink> link_;
    std::shared_ptr<ScreenCapture> source_;
    std::shared_ptr<MediaReceiverPort> receiver_;
    std::shared_ptr<MicrophoneCapture> microphone_;
    std::shared_ptr<FileTransfers> files_;
    std::shared_ptr<InputInjector> injector_;
    std::shared_ptr<SharingNotice> sharingNotice_;
    Uuid generation_ = Uuid::random();

    // Recording: every media packet passes the tap.
    std::shared_ptr<RecordingTap> recordingTap_;
    std::shared_ptr<ScheduledWork> memoryRelease_;

    // System observers.
    std::vector<std::shared_ptr<PathMonitor>> pathMonitors_;
    bool wifiAvailable_ = false;
    bool ethernetAvailable_ = false;

    // ---- Files: the transfer views' operations, the dialogs, copied files ----
public:
    // The file-transfer model, as the views read it.
    Q_PROPERTY(QObject* files READ filesObject CONSTANT)
    QObject* filesObject() const { return files_.get(); }
    // "Enviar archivo…" and "Elegir archivo…": the open dialog, then the offer.
    Q_INVOKABLE void chooseFileToSend();
    // The waiting offer: into Downloads, into a place the save dialog gives, or declined.
    Q_INVOKABLE void acceptFileToDownloads();
    Q_INVOKABLE void chooseFileDestination();
    Q_INVOKABLE void rejectFile();
    // The peer's copied files: into Downloads, or (`choose`) where the user says.
    Q_INVOKABLE void bringCopiedFiles(bool choose);
    // Hides the peer's proposal and tells the peer none of it will be pulled.
    Q_INVOKABLE void discardCopiedFiles();
    // Asks the peer for a file; "Ahora no" sets the peer's request aside.
    Q_INVOKABLE void requestFile();
    Q_INVOKABLE void declineFileRequest();
    // Ends the running transfer, offer or pull, telling the peer.
    Q_INVOKABLE void cancelFileTransfer();
    Q_INVOKABLE void dismissFileResult();
    // Shows the last received file in the desktop's file manager.
    Q_INVOKABLE void showSavedFile();

private:
    std::unique_ptr<class FileDesk> fileDesk_;
    // ---- end of files ----
};

}  // namespace tessam

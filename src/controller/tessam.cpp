/*
 * Builds the session controller, connects it to the system around it, and holds its basic
 * accessors and outgoing sends. Construction has two stages: the constructor makes the members and
 * then the helpers that call back into the controller, and startUp registers callbacks once a
 * shared pointer exists. Reports from path monitors and system events are posted to the main queue
 * before they touch state, through weak pointers, so a late one finds either a live controller or
 * nothing. Work tied to one session goes through SessionHop, which also compares generations.
 * Setters store a value and then emit its own signal plus the general stateChanged, and outgoing
 * packets leave through send.
 */
#include "controller/tessam.h"

#include "base/clock.h"
#include "controller/file_desk.h"
#include "controller/internet_availability.h"
#include "qt/qt_text.h"
#include "transfer/download_folder.h"
#include "wire/wire_error.h"

#ifndef TESSAM_RENDEZVOUS_HOST
// Must be a quoted string literal, because the constructor joins it with the neighbouring literals
// at compile time inside QStringLiteral.
#define TESSAM_RENDEZVOUS_HOST "rendezvous.invalid"
#endif

namespace tessam {

const std::vector<std::string>& Tessam::capabilities() {
    static const std::vector<std::string> list = {
        "screen-switch-v1", "quality-v1",   "video-efficient-v1", "voice-channel-v1",
        "files-v1",         "cursor-v1",    "recording-v1",       "recording-clock-v1",
    };
    return list;
}

// startUp cannot run inside the constructor: weak_from_this is empty until make_shared has
// returned, so every callback registered there would find no controller. The Private tag lets
// make_shared use a public constructor while keeping other code from naming it.
std::shared_ptr<Tessam> Tessam::create(TessamServices services) {
    auto controller = std::make_shared<Tessam>(Private{}, std::move(services));
    controller->startUp();
    return controller;
}

// Members are initialised in the order the header declares them, not the order written here.
// services_ has to stay declared before files_, injector_ and sharingNotice_, which all read from
// it.
Tessam::Tessam(Private, TessamServices services)
    : internetEndpoint_(QStringLiteral("https://" TESSAM_RENDEZVOUS_HOST "/remote-tessam/api.php")),
      services_(std::move(services)),
      files_(std::make_shared<FileTransfers>(FileTransfersEnvironment{
          services_.mainQueue, services_.mainTimer, SystemClock::shared(), DownloadFolder::path})),
      injector_(services_.injector),
      sharingNotice_(services_.sharingNotice ? services_.sharingNotice : std::make_shared<SharingNotice>()),
      recordingTap_(std::make_shared<RecordingTap>()) {
    if (!services_.hostTime) services_.hostTime = recordingHostTime;
    files_->observeCopies(services_.copiedFiles, services_.copyCommands);
    // The helpers come after every member, so none of them meets one unmade.
    recordingConsent_ = std::make_shared<RecordingConsent>(
        static_cast<RecordingConsent::Session&>(*this),
        RecordingConsent::Environment{services_.mainQueue, services_.mainTimer, services_.recordingFolders,
                                      recordingTap_, sharingNotice_});
    // The Session bases are private, so the conversion has to happen here, inside the class;
    // make_shared could not do it from a plain reference to the controller.
    internetAvailability_ = std::make_shared<InternetAvailability>(
        static_cast<InternetAvailability::Session&>(*this), services_.internetLinks, services_.mainQueue);
    controlGrants_ = std::make_shared<ControlGrants>(
        static_cast<ControlGrants::Session&>(*this),
        ControlGrants::Environment{injector_, services_.permissions, services_.pointer, services_.mainTimer,
                                   services_.uptime, files_, sharingNotice_});
    qualityNegotiation_ = std::make_shared<QualityNegotiation>(static_cast<QualityNegotiation::Session&>(*this),
                                                               services_.mainTimer);
    screenSwitch_ = std::make_shared<ScreenSwitch>(static_cast<ScreenSwitch::Session&>(*this), services_.displays,
                                                   services_.mainTimer);
    fileDesk_ = std::make_unique<FileDesk>(files_, services_.transferDialogs, services_.fileReveal);
}

// Only releases what it holds: callbacks given away hold the controller
// weakly and do nothing once it is gone.
Tessam::~Tessam() = default;

void Tessam::startUp() {
    // The controller owns the monitors and they own their callbacks, so a strong capture would
    // form a cycle and the destructor would never run.
    std::weak_ptr<Tessam> weak = weak_from_this();

    // Network paths: Wi-Fi, then wired Ethernet.
    if (services_.makePathMonitor) {
        for (auto type : {NetworkInterfaceType::wifi, NetworkInterfaceType::wiredEthernet}) {
            auto monitor = services_.makePathMonitor(type);
            if (!monitor) continue;
            // The callback touches only its own captures, including a copy of the queue. The
            // availability flags are therefore written on the main queue alone and need no lock.
            monitor->start([weak, type, queue = services_.mainQueue](bool satisfied) {
                queue->post([weak, type, satisfied] {
                    if (auto self = weak.lock()) self->pathChanged(type, satisfied);
                });
            });
            pathMonitors_.push_back(std::move(monitor));
        }
    }

    // The device ID is shown even before an identity is loaded; never a random one.
    try {
        // Reading the seed or deriving the ID may throw. Either way start-up goes on, with a fixed
        // text in place of the ID.
        setDeviceID(QString::fromStdString(DeviceIdentity{services_.hardwareSeed(), {}}.displayID()));
    } catch (...) {
        setDeviceID(QStringLiteral("ID no disponible"));
        setStatus(QStringLiteral("No se puede leer la identidad de hardware. No se creará un ID aleatorio."));
    }

    useTemporaryIdentity();

    if (services_.appDelegate) {
        services_.appDelegate->sharingNotice = sharingNotice_;
        services_.appDelegate->beforeQuit = [weak](std::function<void()> finished) {
            if (auto self = weak.lock()) {
                self->finishBeforeQuit(std::move(finished));
            } else {
                // With the controller gone nobody else would call finished, so the hook has to do
                // it itself.
                finished();
            }
        };
    }

    if (services_.systemEvents) {
        SystemEvents::Handlers handlers;
        // Losing the focus only lifts remote keys and buttons; the session and the control epoch
        // stay. Sleep and a switch of desktop user end the session instead, sharing one handler
        // and one reason.
        handlers.focusLost = [weak] {
            if (auto self = weak.lock()) self->postToMain([](Tessam& tessam) { tessam.releaseInput(); });
        };
        auto stop = [weak] {
            if (auto self = weak.lock())
                self->postToMain([](Tessam& tessam) { tessam.endSession(sleepReason); });
        };
        handlers.willSleep = stop;
        handlers.sessionInactive = stop;
        services_.systemEvents->observe(std::move(handlers));
    }
}

// Checks only that the controller still exists. The work meets whichever session is current when
// it runs; use SessionHop for work that belongs to a particular one.
void Tessam::postToMain(std::function<void(Tessam&)> work) {
    services_.mainQueue->post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void Tessam::SessionHop::operator()(std::function<void(Tessam&)> work) const {
    queue_->post([controller = controller_, generation = generation_, work = std::move(work)] {
        auto self = controller.lock();
        // Compared when the work runs, not when it is posted. Work queued under generation A is
        // dropped if the controller has moved on to B by then, even though the controller itself
        // is alive.
        if (!self || self->generation_ != generation) return;
        work(*self);
    });
}

void Tessam::pathChanged(NetworkInterfaceType type, bool satisfied) {
    if (type == NetworkInterfaceType::wifi) {
        wifiAvailable_ = satisfied;
    } else {
        ethernetAvailable_ = satisfied;
    }
    // One working path is enough: with Wi-Fi down and Ethernet up the result is true. Each report
    // that leaves a path up also calls startAvailability, even one that says the other path was
    // lost.
    setNetworkAvailable(wifiAvailable_ || ethernetAvailable_);
    // Losing the network stops nothing; only the flags change.
    if (networkAvailable()) startAvailability(std::nullopt);
}

// The steps form a chain: input is released first, then the recording is stopped, and only when it
// has finished are the transfers shut down, which receive the finished callback.
void Tessam::finishBeforeQuit(std::function<void()> finished) {
    // Keys and buttons held for a guest, or by this guest on its host, must
    // not stay pressed once this process is gone.
    releaseInput();
    controlGrants_->release();

    stopRecording(true);
    auto afterRecording = [weak = weak_from_this(), finished = std::move(finished)]() mutable {
        auto self = weak.lock();
        // The wait for the recording does not keep the controller alive. If it has gone meanwhile,
        // there are no transfers left to shut down through it and finished runs directly.
        if (!self) return finished();
        self->files_->shutdown(std::move(finished));
    };
    recordingConsent_->afterFinishing(std::move(afterRecording));
}

bool Tessam::recordingActive() const { return recordingConsent_->active(); }

// Searching for a peer counts as pending before the session is active, and is recognised only by
// the start of the visible label. Rewording that label without changing this prefix would make
// sessionPending false during a search.
bool Tessam::sessionPending() const { return session_.active || session_.sessionLabel.startsWith(QStringLiteral("Buscando")); }

// The network is checked first, so a ready identity still shows "Sin red local" while no path is
// up.
QString Tessam::localLabel() const {
    if (!networkAvailable_) return QStringLiteral("Sin red local");
    return identityReady_ ? QStringLiteral("App lista") : QStringLiteral("Autorizar depósito de claves");
}

QVariantList Tessam::displayList() const {
    QVariantList list;
    for (const auto& display : displays_) {
        list.append(QVariantMap{{QStringLiteral("id"), display.id},
                                {QStringLiteral("width"), display.width},
                                {QStringLiteral("height"), display.height}});
    }
    return list;
}

void Tessam::setDisplays(std::vector<ShareableDisplay> displays) {
    if (displays_ == displays) return;
    displays_ = std::move(displays);
    emit displaysChanged();
    emit stateChanged();
}

QString Tessam::captureQualityText() const {
    return qtText(rawValue(captureQuality_));
}

// Without a cursor the result is an invalid QVariant, not a map of zeros. The serial is converted
// explicitly because the 64-bit integer type may be unsigned long, for which QVariant's
// constructors are ambiguous.
QVariant Tessam::remoteCursorValue() const {
    if (!remoteCursor_) return {};
    return QVariantMap{{QStringLiteral("x"), remoteCursor_->x},
                       {QStringLiteral("y"), remoteCursor_->y},
                       {QStringLiteral("visible"), remoteCursor_->visible},
                       {QStringLiteral("serial"), QVariant::fromValue<quint64>(remoteCursor_->serial)},
                       {QStringLiteral("localOwner"), remoteCursor_->localOwner}};
}

void Tessam::setRemoteCursor(std::optional<RemoteCursor> cursor) {
    if (remoteCursor_ == cursor) return;
    remoteCursor_ = cursor;
    emit remoteCursorChanged();
    emit stateChanged();
}

QImage Tessam::image() const {
    if (!image_ || !image_->isValid()) return {};
    // A view on the frame's pixels that keeps them alive.
    auto* keep = new std::shared_ptr<std::uint8_t[]>(image_->pixels);
    // The stride is passed because rows may be padded: 1366 pixels take 5464 bytes, but a row may
    // occupy 5504. Qt calls the cleanup function when the last copy sharing this buffer goes, and
    // that drops the extra reference to the pixels.
    return QImage(
        image_->pixels.get(), image_->width, image_->height, static_cast<qsizetype>(image_->stride),
        QImage::Format_RGB32, [](void* info) { delete static_cast<std::shared_ptr<std::uint8_t[]>*>(info); }, keep);
}

// Only clearing an already empty image is skipped. Frames are not compared, so every new one emits
// both signals, even if its pixels are the same.
void Tessam::setImage(std::optional<VideoFrame> frame) {
    if (!frame && !image_) return;
    image_ = std::move(frame);
    emit imageChanged();
    emit stateChanged();
}

// Without a link the payload is dropped silently; nothing is queued for a later session.
void Tessam::send(PacketKind kind, Bytes payload) {
    if (link_) link_->send(Packet(kind, 0, SharedBytes(std::move(payload))));
}

// Does nothing when no control is held, so callers need not check first. The epoch is left in
// place, and the guest can go on sending input afterwards.
void Tessam::releaseInput() {
    if (session_.controlEpoch.isEmpty()) return;
    RemoteInput input;
    input.epoch = session_.controlEpoch.toStdString();
    input.action = RemoteInput::Action::releaseAll;
    sendInput(input);
}

void Tessam::sendInput(const RemoteInput& input) {
    // An input stamped with epoch A is dropped once control is held under B, so a late event
    // cannot act under a newer grant. The empty check also stops an input with an empty epoch from
    // matching when no control is held.
    if (!session_.connected || session_.controlEpoch.isEmpty() || input.epoch != session_.controlEpoch.toStdString()) return;
    if (auto body = input.encoded()) send(PacketKind::input, std::move(*body));
}

}  // namespace tessam

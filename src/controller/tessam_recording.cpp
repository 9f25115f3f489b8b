// The controller's side of recording: consent messages, the clock
// measurement and the end of a recording.
#include <set>

#include "base/text.h"
#include "controller/tessam.h"
#include "recording/recording_clock_message.h"

namespace tessam {

namespace {

constexpr int probesPerRun = 5;
constexpr double probeSpacing = 0.1;
constexpr double lateReplyWait = 4.0;

QString utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

void Tessam::stopRecording(bool notify) {
    std::vector<QString> ids;
    for (const auto* id : {&recordingRequestID_, &recordingPendingID_, &recordingLocalID_, &recordingRemoteID_}) {
        if (!id->isEmpty()) ids.push_back(*id);
    }
    if (notify) {
        std::set<QString> distinct(ids.begin(), ids.end());
        for (const auto& id : distinct) {
            auto bytes = id.toUtf8();
            send(PacketKind::recordingStop, Bytes(bytes.begin(), bytes.end()));
        }
    }
    setRecordingRequestID(QString());
    setRecordingPendingID(QString());
    setRecordingLocalID(QString());
    setRecordingRemoteID(QString());
    recordingFolder_.reset();
    recordingTap_->set(nullptr);
    sharingNotice_->setRecording(false);

    if (recorder_) {
        auto recorder = std::move(recorder_);
        setRecordingFinishing(true);
        setRecordingMessage(QStringLiteral("Finalizando los archivos de grabación…"));
        auto task = std::make_shared<Completion>();
        recordingFinishTask_ = task;
        recorder->finish([weak = weak_from_this(), queue = services_.mainQueue, task](const std::string& folder,
                                                                                      bool clean) {
            queue->post([weak, task, folder, clean] {
                if (auto self = weak.lock()) {
                    self->setRecordingFinishing(false);
                    self->setRecordingURL(QString::fromStdString(folder));
                    self->setRecordingMessage(
                        clean ? QStringLiteral("Grabación guardada: vídeo y audio separados.")
                              : QStringLiteral("Grabación finalizada con errores. Revisa los archivos recuperados."));
                }
                task->finish();
            });
        });
    } else if (!ids.empty()) {
        setRecordingMessage(QStringLiteral("Grabación detenida. La sesión continúa."));
    }
}

void Tessam::receiveRecording(const Packet& packet) {
    if (!connected_ || !peerCanRecord_) return;
    auto text = packet.payload.text();
    if (!Text::isValidUtf8(text) || !Uuid::parse(text)) return;
    const QString id = utf8(text);  // compared as received, character for character

    switch (packet.kind) {
        case PacketKind::recordingRequest:
            if (recordingActive() || !recordingPendingID_.isEmpty() || !recordingRequestID_.isEmpty() ||
                recordingFinishing_) {
                send(PacketKind::recordingDecline, packet.payload.copy());
                return;
            }
            setRecordingRequestID(id);
            setSettings(true);
            if (role_ == Role::host) sharingNotice_->showControls();
            setRecordingMessage(QStringLiteral("La otra persona pide grabar pantalla, audio de edición y voces."));
            return;
        case PacketKind::recordingDecline:
            if (id != recordingPendingID_) return;
            stopRecording(false);
            setRecordingMessage(QStringLiteral("La otra persona no ha autorizado la grabación."));
            return;
        case PacketKind::recordingStop:
            if (id == recordingRequestID_ || id == recordingPendingID_ || id == recordingLocalID_ ||
                id == recordingRemoteID_) {
                stopRecording(false);
            }
            return;
        default:
            // An acceptance answers a request of this computer's; without a
            // recorder in this build it never asks, so no acceptance is awaited.
            return;
    }
}

void Tessam::measureRecordingClock() {
    if (!connected_ || !peerHasRecordingClock_ || !clockProbes_.empty()) return;
    sendClockProbe(generation_, 0);
}

void Tessam::sendClockProbe(const Uuid& session, int count) {
    if (generation_ != session || !connected_ || !peerHasRecordingClock_) return;
    RecordingClockMessage probe;
    probe.id = Uuid::random();
    probe.sent = services_.hostTime();
    clockProbes_[probe.id] = probe.sent;
    send(PacketKind::recordClockProbe, probe.encoded());

    if (!services_.mainTimer) return;
    std::weak_ptr<Tessam> weak = weak_from_this();
    services_.mainTimer->after(probeSpacing, [weak, session, count] {
        auto self = weak.lock();
        if (!self) return;
        if (count + 1 < probesPerRun) {
            self->sendClockProbe(session, count + 1);
            return;
        }
        // Replies get a little longer; then the unanswered probes are forgotten.
        self->services_.mainTimer->after(lateReplyWait, [weak, session] {
            auto self = weak.lock();
            if (self && self->generation_ == session) self->clockProbes_.clear();
        });
    });
}

void Tessam::receiveRecordingClock(const Packet& packet) {
    const double arrival = services_.hostTime();
    if (!connected_ || !peerHasRecordingClock_) return;
    auto message = RecordingClockMessage::decode(packet.payload.view());
    if (!message || !message->isValid()) return;

    if (packet.kind == PacketKind::recordClockProbe) {
        RecordingClockMessage reply;
        reply.id = message->id;
        reply.sent = message->sent;
        reply.received = arrival;
        reply.replied = services_.hostTime();
        send(PacketKind::recordClockReply, reply.encoded());
        return;
    }
    auto probe = clockProbes_.find(message->id);
    if (probe == clockProbes_.end()) return;
    const double sent = probe->second;
    clockProbes_.erase(probe);
    if (sent != message->sent) return;
    auto estimate = message->estimate(arrival);
    if (!estimate || !(estimate->rtt < clockRTT_)) return;
    clockRTT_ = estimate->rtt;
    remoteRecordingOffset_ = estimate->offset;
}

}  // namespace tessam

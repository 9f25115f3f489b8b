// The controller's side of recording: the clock measurement here, the
// consent and the recorder in RecordingConsent.
#include "controller/tessam.h"
#include "recording/recording_clock_message.h"

namespace tessam {

namespace {

constexpr int probesPerRun = 5;
constexpr double probeSpacing = 0.1;
constexpr double lateReplyWait = 4.0;

}  // namespace

void Tessam::stopRecording(bool notify) { recordingConsent_->stop(notify); }

bool Tessam::requestRecording() { return recordingConsent_->request(); }

void Tessam::recordInFolder(const QString& directory) { recordingConsent_->chooseFolder(directory.toStdString()); }

void Tessam::answerRecording(bool accept) { recordingConsent_->answer(accept); }

void Tessam::receiveRecording(const Packet& packet) { recordingConsent_->receive(packet); }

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

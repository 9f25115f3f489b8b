// The controller's side of recording: the clock measurement here, the
// consent and the recorder in RecordingConsent.
#include "controller/tessam.h"
#include "recording/recording_clock_message.h"

namespace tessam {

namespace {

// A run sends probes 0 to 4. With a spacing of 0.1, the last leaves about 0.4 after the first, one
// more spacing passes, and the table is cleared at about 4.5, in the timer's units.
constexpr int probesPerRun = 5;
constexpr double probeSpacing = 0.1;
constexpr double lateReplyWait = 4.0;

}  // namespace

void Tessam::stopRecording(bool notify) { recordingConsent_->stop(notify); }

bool Tessam::requestRecording() { return recordingConsent_->request(); }

void Tessam::recordInFolder(const QString& directory) { recordingConsent_->chooseFolder(directory.toStdString()); }

void Tessam::answerRecording(bool accept) { recordingConsent_->answer(accept); }

void Tessam::receiveRecording(const Packet& packet) { recordingConsent_->receive(packet); }

// Whichever field moved, stateChanged follows its own signal, so listeners to the general signal
// see recording changes too.
void Tessam::recordingMoved(RecordingConsent::Field field) {
    using Field = RecordingConsent::Field;
    switch (field) {
        case Field::requestID: emit recordingRequestIDChanged(); break;
        case Field::pendingID: emit recordingPendingIDChanged(); break;
        case Field::localID: emit recordingLocalIDChanged(); break;
        case Field::remoteID: emit recordingRemoteIDChanged(); break;
        case Field::finishing: emit recordingFinishingChanged(); break;
        case Field::message: emit recordingMessageChanged(); break;
        case Field::url: emit recordingURLChanged(); break;
    }
    emit stateChanged();
}

void Tessam::measureRecordingClock() {
    // Probes still in the table belong to a run that is under way or awaiting replies, so no
    // second run starts beside them.
    if (!session_.connected || !session_.peerHasRecordingClock || !session_.clockProbes.empty()) return;
    sendClockProbe(generation_, 0);
}

void Tessam::sendClockProbe(const Uuid& session, int count) {
    // The checks are repeated for each probe because the session can end or be replaced between
    // two timer calls; a run from an older generation stops here.
    if (generation_ != session || !session_.connected || !session_.peerHasRecordingClock) return;
    RecordingClockMessage probe;
    probe.id = Uuid::random();
    probe.sent = services_.hostTime();
    // Kept under its id so that receiveRecordingClock can match the reply, and erased there, so a
    // repeated reply finds nothing.
    session_.clockProbes[probe.id] = probe.sent;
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
            // Without the generation check, this late timer would wipe the probes of a newer
            // session.
            auto self = weak.lock();
            if (self && self->generation_ == session) self->session_.clockProbes.clear();
        });
    });
}

void Tessam::receiveRecordingClock(const Packet& packet) {
    // Read before decoding, so that the time spent on parsing does not count as time on the
    // network.
    const double arrival = services_.hostTime();
    if (!session_.connected || !session_.peerHasRecordingClock) return;
    auto message = RecordingClockMessage::decode(packet.payload.view());
    if (!message || !message->isValid()) return;

    // The peer's probe is answered with its own id and send time, plus the arrival and reply times
    // on this clock, which let the peer take the handling time out of the round trip.
    if (packet.kind == PacketKind::recordClockProbe) {
        RecordingClockMessage reply;
        reply.id = message->id;
        reply.sent = message->sent;
        reply.received = arrival;
        reply.replied = services_.hostTime();
        send(PacketKind::recordClockReply, reply.encoded());
        return;
    }
    auto probe = session_.clockProbes.find(message->id);
    if (probe == session_.clockProbes.end()) return;
    const double sent = probe->second;
    session_.clockProbes.erase(probe);
    // The echoed send time must equal the stored one; a mismatched reply has already used up its
    // probe.
    if (sent != message->sent) return;
    auto estimate = message->estimate(arrival);
    // Only the quickest round trip counts: with 0.030 stored, a reply at 0.012 replaces both
    // values and a later 0.020 is dropped. The negated comparison also rejects a NaN.
    if (!estimate || !(estimate->rtt < session_.clockRTT)) return;
    session_.clockRTT = estimate->rtt;
    session_.remoteRecordingOffset = estimate->offset;
}

}  // namespace tessam

/*
 * Holds the current recorder behind a mutex and forwards packets to it, dropping them while none
 * is attached.
 */
#include "recording/recording_tap.h"

#include <utility>

namespace tessam {

void RecordingTap::set(std::shared_ptr<SessionRecorder> recorder) {
    std::shared_ptr<SessionRecorder> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(recorder_, std::move(recorder));
    }
    // `previous` may be the last reference: it goes outside the lock.
}

std::shared_ptr<SessionRecorder> RecordingTap::recorder() const {
    std::lock_guard lock(mutex_);
    return recorder_;
}

void RecordingTap::ingest(const Packet& packet, SessionRecorder::Lane lane) {
    std::shared_ptr<SessionRecorder> recorder;
    {
        std::lock_guard lock(mutex_);
        recorder = recorder_;
    }
    // The local reference keeps the recorder alive during the call, even if `set` replaces it
    // meanwhile.
    if (recorder) recorder->ingest(packet, lane);
}

}  // namespace tessam

#pragma once

#include <memory>
#include <mutex>

#include "recording/session_recorder.h"

namespace tessam {

// Hands every sent and received media packet to the recorder of the moment,
// if any. Fed from the capture threads, the microphone and the main thread.
class RecordingTap {
public:
    // Attaches a recorder, or detaches with nullptr. Any thread.
    void set(std::shared_ptr<SessionRecorder> recorder);
    std::shared_ptr<SessionRecorder> recorder() const;

    // Reads the recorder under the lock and feeds it outside the lock, so a
    // slow recorder never holds up a thread that attaches or detaches.
    void ingest(const Packet& packet, SessionRecorder::Lane lane);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<SessionRecorder> recorder_;
};

}  // namespace tessam

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "base/serial_queue.h"
#include "platform/pulse/pulse_context.h"

namespace tessam {

// What our PulseAudio clients share: a connection of their own to the sound
// server and the queue their reports travel on. Ending a client lets go of
// its streams under the connection's lock and closes the connection; a stop
// also waits for the reports already queued, and no report runs after it.
class PulseClient {
protected:
    PulseClient() = default;
    virtual ~PulseClient() = default;
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // The first stop ends the client and waits for its queued reports.
    void stopClient();
    // Ends the client without waiting (from the destructor, or a failed start).
    void closeClient();
    // Under the connection's lock, its lost handler already removed: let go
    // of streams, timers and callbacks.
    virtual void releaseStreams() = 0;

    // Runs `work` on the report queue while the client lives and has not stopped.
    void report(std::weak_ptr<const PulseClient> client, std::function<void()> work);

    std::unique_ptr<PulseContext> context_;
    std::optional<SerialQueue> queue_;
    std::atomic<bool> stopped_{false};
};

}  // namespace tessam

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wire/packet.h"

namespace tessam {

// What the controller and the recording tap need of a running recorder: it
// takes every media packet of the session and, at the end, finishes its files.
class SessionRecorder {
public:
    // Which track a packet belongs to.
    enum class Lane { screen, localVoice, remoteVoice };

    // The folder written, and whether every file was finished cleanly.
    using Finished = std::function<void(const std::string& folder, bool clean)>;

    virtual ~SessionRecorder() = default;

    // Any thread.
    virtual void ingest(const Packet& packet, Lane lane) = 0;
    // Closes the files; `done` runs once, on a thread of the recorder's choosing.
    virtual void finish(Finished done) = 0;
};

// "screen", "localVoice", "remoteVoice".
std::string_view rawValue(SessionRecorder::Lane lane);

}  // namespace tessam

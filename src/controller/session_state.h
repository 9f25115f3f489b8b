#pragma once

#include <limits>
#include <optional>
#include <unordered_map>

#include <QString>

#include "base/uuid.h"
#include "controller/display_catalog.h"
#include "media/capture_quality.h"

namespace tessam {

// What one session changes on the controller, each with the value it has
// before any session and again once the session ends: the controller keeps
// one of these and replaces it whole at the end.
struct SessionState {
    static inline const QString noSessionLabel = QStringLiteral("Sin sesión");

    // Published.
    bool active = false;
    bool connected = false;
    QString sessionLabel = noSessionLabel;
    bool requestPending = false;
    bool peerCanSwitchScreen = false;
    // Empty while this guest holds no control.
    QString controlEpoch;
    bool micOn = false;
    bool peerCanVideoOptions = false;
    bool peerCanTurbo = false;
    bool peerCanSetQuality = false;
    QString voiceStatus = QStringLiteral("Voz por canal compartido");
    bool peerCanRecord = false;

    // The peer's capabilities and what runs for it.
    bool peerCanH264 = false;
    bool peerCanCursor = false;
    std::optional<CaptureQuality> activeQuality;
    std::optional<ShareableDisplay> capturedDisplay;

    // The recording clock measured against the peer.
    bool peerHasRecordingClock = false;
    std::optional<double> remoteRecordingOffset;
    double clockRTT = std::numeric_limits<double>::infinity();
    std::unordered_map<Uuid, double> clockProbes;
};

}  // namespace tessam

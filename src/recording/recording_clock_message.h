#pragma once

#include <optional>
#include <utility>

#include "base/bytes.h"
#include "base/uuid.h"

namespace tessam {

// The body of the clock probes and replies with which two computers measure
// the offset between their host clocks (four time stamps, as in NTP).
struct RecordingClockMessage {
    struct Estimate {
        double offset;  // the peer's clock minus ours, seconds
        double rtt;     // the round trip of this sample, seconds
    };

    Uuid id;
    double sent = 0;  // the prober's host time when it sent the probe
    std::optional<double> received;
    std::optional<double> replied;

    // {"id": upper-case UUID text, "sent", "received", "replied"}; absent values are left out.
    Bytes encoded() const;
    // "id" and "sent" are required; "received" and "replied" may be missing or null.
    static std::optional<RecordingClockMessage> decode(ByteView json);

    // Every time stamp (a missing one reads as `sent`) finite, >= 0 and < 1e10.
    bool isValid() const;
    // The sample this reply gives when it arrives at `now`, if it is usable.
    std::optional<Estimate> estimate(double now) const;
};

}  // namespace tessam

/*
 * Converts clock probes to and from JSON and works out the clock offset from a completed exchange.
 * `decode` checks only structure and types; the range of the time stamps is checked when
 * `estimate` calls `isValid`.
 */
#include "recording/recording_clock_message.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tessam {

namespace {

// A missing or null value clears `ok` only when required, a value of another type in either case.
// `ok` is never set back to true, so several calls can share it.
std::optional<double> number(const nlohmann::json& object, const char* key, bool required, bool& ok) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required) ok = false;
        return std::nullopt;
    }
    if (!found->is_number()) {
        ok = false;
        return std::nullopt;
    }
    return found->get<double>();
}

bool inRange(double value) { return std::isfinite(value) && value >= 0 && value < 1e10; }

}  // namespace

Bytes RecordingClockMessage::encoded() const {
    nlohmann::json object = {{"id", id.string()}, {"sent", sent}};
    if (received) object["received"] = *received;
    if (replied) object["replied"] = *replied;
    auto text = object.dump();
    return Bytes(text.begin(), text.end());
}

std::optional<RecordingClockMessage> RecordingClockMessage::decode(ByteView json) {
    // With exceptions turned off, malformed text gives a discarded value instead of throwing.
    auto object = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto id = object.find("id");
    if (id == object.end() || !id->is_string()) return std::nullopt;
    auto uuid = Uuid::parse(id->get_ref<const std::string&>());
    if (!uuid) return std::nullopt;
    bool ok = true;
    RecordingClockMessage message;
    message.id = *uuid;
    auto sent = number(object, "sent", true, ok);
    message.received = number(object, "received", false, ok);
    message.replied = number(object, "replied", false, ok);
    if (!ok || !sent) return std::nullopt;
    message.sent = *sent;
    return message;
}

bool RecordingClockMessage::isValid() const {
    return inRange(sent) && inRange(received.value_or(sent)) && inRange(replied.value_or(sent));
}

std::optional<RecordingClockMessage::Estimate> RecordingClockMessage::estimate(double now) const {
    if (!isValid() || !std::isfinite(now) || !received || !replied || *replied < *received) return std::nullopt;
    // The peer's holding time is taken out of the round trip, and the rest is assumed equal both
    // ways. With sent 100, received 105.5, replied 106 and now 101, the rtt is 0.5 and the offset
    // 5.25.
    double rtt = (now - sent) - (*replied - *received);
    if (!(rtt >= 0 && rtt < 3)) return std::nullopt;
    double offset = ((*received - sent) + *replied - now) * 0.5;
    return Estimate{offset, rtt};
}

}  // namespace tessam

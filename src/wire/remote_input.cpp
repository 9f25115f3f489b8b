/*
 * Carries one input action as JSON, with the action travelling as a name instead of a number.
 * Decoding needs all seven keys and a known name, but leaves the narrower ranges to isValid, which
 * neither direction calls.
 */
#include "wire/remote_input.h"

#include <array>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "wire/json_body.h"

namespace tessam {
namespace {

// Indexed by the enumerator's value, so the order must follow Action exactly: scroll is 3 and
// actionNames[3] is "scroll". A new action needs its name at the same position.
constexpr std::array<std::string_view, 8> actionNames = {"move",  "down",  "up",    "scroll",
                                                         "keyDown", "keyUp", "flags", "releaseAll"};

bool inUnitRange(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

}  // namespace

std::string_view rawValue(RemoteInput::Action action) { return actionNames[static_cast<std::size_t>(action)]; }

std::optional<RemoteInput::Action> remoteInputActionFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < actionNames.size(); ++i)
        if (actionNames[i] == raw) return static_cast<RemoteInput::Action>(i);
    return std::nullopt;
}

bool RemoteInput::isValid() const {
    // The sign of delta is free, so scrolling both ways is allowed: -100 and 100 pass, 100.5 does
    // not.
    return inUnitRange(x) && inUnitRange(y) && std::isfinite(delta) && std::fabs(delta) <= maximumDelta &&
           code <= maximumCode && Text::graphemeCount(epoch) <= maximumEpochLength;
}

std::optional<Bytes> RemoteInput::encoded() const {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(delta)) return std::nullopt;
    nlohmann::ordered_json body;
    body["epoch"] = epoch;
    body["action"] = rawValue(action);
    body["x"] = x;
    body["y"] = y;
    body["code"] = code;
    body["flags"] = flags;
    body["delta"] = delta;
    return JsonBody::dump(body);
}

std::optional<RemoteInput> RemoteInput::decode(ByteView payload) {
    const auto body = JsonBody::object(payload);
    if (!body) return std::nullopt;
    auto epoch = JsonBody::string(*body, "epoch");
    const auto actionName = JsonBody::string(*body, "action");
    const auto x = JsonBody::number(*body, "x");
    const auto y = JsonBody::number(*body, "y");
    // The bound is the type's range, not maximumCode, and makes the later cast lossless. A code of
    // 200 decodes and then fails isValid; 70000 is refused here.
    const auto code = JsonBody::unsignedInteger(*body, "code", std::numeric_limits<std::uint16_t>::max());
    const auto flags = JsonBody::unsignedInteger(*body, "flags", std::numeric_limits<std::uint64_t>::max());
    const auto delta = JsonBody::number(*body, "delta");
    if (!epoch || !actionName || !x || !y || !code || !flags || !delta) return std::nullopt;
    const auto action = remoteInputActionFromRaw(*actionName);
    if (!action) return std::nullopt;
    return RemoteInput{std::move(*epoch), *action, *x, *y, static_cast<std::uint16_t>(*code), *flags, *delta};
}

}  // namespace tessam

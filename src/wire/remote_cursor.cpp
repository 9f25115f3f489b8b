/*
 * Converts the pointer state to and from JSON, keeping shape and range apart: x = 1.5 can be
 * encoded, and it is isValid that refuses it.
 */
#include "wire/remote_cursor.h"

#include <cmath>
#include <limits>

#include "wire/json_body.h"

namespace tessam {

bool RemoteCursor::isValid() const {
    return std::isfinite(x) && std::isfinite(y) && x >= 0 && x <= 1 && y >= 0 && y <= 1;
}

std::optional<Bytes> RemoteCursor::encoded() const {
    // nlohmann::json writes NaN and infinity as null, which a reader could not take back as a
    // number.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    nlohmann::ordered_json body;
    body["x"] = x;
    body["y"] = y;
    body["visible"] = visible;
    body["serial"] = serial;
    body["localOwner"] = localOwner;
    return JsonBody::dump(body);
}

std::optional<RemoteCursor> RemoteCursor::decode(ByteView payload) {
    const auto body = JsonBody::object(payload);
    if (!body) return std::nullopt;
    const auto x = JsonBody::number(*body, "x");
    const auto y = JsonBody::number(*body, "y");
    const auto visible = JsonBody::boolean(*body, "visible");
    // Read as an integer rather than with number(), because a double would round serials above
    // 2^53.
    const auto serial = JsonBody::unsignedInteger(*body, "serial", std::numeric_limits<std::uint64_t>::max());
    const auto localOwner = JsonBody::boolean(*body, "localOwner");
    if (!x || !y || !visible || !serial || !localOwner) return std::nullopt;
    return RemoteCursor{*x, *y, *visible, *serial, *localOwner};
}

}  // namespace tessam

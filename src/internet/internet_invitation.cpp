/*
 * Turns an invitation into link text and back. Writing goes from fields to JSON to base64url
 * behind the prefix; parsing undoes these steps in reverse order and then checks the values. Each
 * parsing failure ends in the same refusal, so the error does not tell which part was wrong.
 */
#include "internet/internet_invitation.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/base64.h"
#include "base/text.h"
#include "internet/internet_endpoint.h"
#include "internet/internet_error.h"
#include "internet/internet_json.h"
#include "wire/json_body.h"

namespace tessam {
namespace {

// Drops Unicode white space and line breaks at both ends; stops at anything
// that is not valid UTF-8.
std::string_view trimmed(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    // U8_NEXT moves next past the character it reads, while start follows only when the loop
    // continues. A break therefore leaves start in front of the first character to keep.
    for (std::int32_t next = 0; next < length; start = next) {
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
    }
    std::int32_t end = length;
    // The backward scan stops at start, so text made up of white space alone yields an empty view,
    // not a negative length.
    for (std::int32_t previous = end; previous > start; end = previous) {
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
    }
    return text.substr(std::size_t(start), std::size_t(end - start));
}

bool isLowerHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

[[noreturn]] void refuse() { throw InternetError(InternetError::invalidInvitation); }

}  // namespace

InternetInvitation::InternetInvitation(std::string_view text, bool allowLoopback) {
    const auto link = trimmed(text);
    if (!link.starts_with(prefix)) refuse();
    const auto bytes = unbase64url(link.substr(prefix.size()));
    if (!bytes) refuse();
    const auto object = JsonBody::object(*bytes);
    if (!object) refuse();
    auto endpointText = JsonBody::string(*object, "endpoint");
    auto roomText = JsonBody::string(*object, "room");
    auto tokenText = JsonBody::string(*object, "token");
    auto keyBytes = JsonBody::bytes(*object, "key");
    auto host = JsonBody::string(*object, "hostID");
    auto versionNumber = InternetJson::integer(*object, "version");
    // The members are tested together before any is moved into a field, so no empty optional is
    // dereferenced below.
    if (!endpointText || !roomText || !tokenText || !keyBytes || !host || !versionNumber) refuse();
    endpoint = std::move(*endpointText);
    room = std::move(*roomText);
    token = std::move(*tokenText);
    key = std::move(*keyBytes);
    hostID = std::move(*host);
    version = *versionNumber;
    // The field checks in isValid do not cover the endpoint, whose rule depends on allowLoopback;
    // both must pass.
    if (!isValid() || !validInternetEndpoint(endpoint, allowLoopback)) refuse();
}

bool InternetInvitation::isValid() const {
    if (version != 1 || !isLowerHex(room, 32)) return false;
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
    // The decoded size is checked as well, because the length alone does not prove that the
    // characters are valid.
    const auto tokenBytes = token.size() == 43 ? unbase64url(token) : std::nullopt;
    return tokenBytes && tokenBytes->size() == 32 && key.size() == 32 && Text::isAsciiDigits(hostID, 12);
}

nlohmann::ordered_json InternetInvitation::json() const {
    nlohmann::ordered_json object;
    object["endpoint"] = endpoint;
    object["room"] = room;
    object["token"] = token;
    // JSON has no byte type, so the key becomes Base64 text here; text() then encodes the whole
    // object once more.
    object["key"] = Base64::encode(key);
    object["hostID"] = hostID;
    object["version"] = version;
    return object;
}

std::string InternetInvitation::text() const {
    return std::string(prefix) + Base64::encodeUrl(JsonBody::dump(json()));
}

}  // namespace tessam

/*
 * Carries a relay's address and credentials between JSON and the TURN URL given to the peer
 * connection. decode() checks only that the fields are present and of the right type; their ranges
 * and characters are checked in iceServers(), so a decoded configuration can still be refused
 * there, with a different error type.
 */
#include "internet/relay_configuration.h"

#include "base/text.h"
#include "internet/internet_error.h"
#include "internet/internet_json.h"
#include "internet/signaling_error.h"
#include "wire/json_body.h"

namespace tessam {
namespace {

bool isAlphaNumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The host goes into the URL unescaped, so characters that would end or split it, such as ":", "@"
// and "?", must be refused. This also rules out IPv6 literals.
bool isRelayHost(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
    for (char c : host) {
        if (!isAlphaNumeric(c) && c != '.' && c != '-') return false;
    }
    return true;
}

// The limit counts bytes before escaping, which can triple the length: 256 bytes may become 768 in
// the URL.
bool isCredential(const std::string& text) {
    return !text.empty() && text.size() <= 256 && Text::isValidUtf8(text);
}

std::string percentEncoded(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char shifted right would index outside the digit
    // table. A colon, 0x3A, becomes "%3A", and each byte of a multi-byte UTF-8 character is
    // escaped separately.
    for (unsigned char c : text) {
        if (isAlphaNumeric(char(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> RelayConfiguration::iceServers() const {
    if (!isRelayHost(host) || port < 1 || port > 65'535 || !isCredential(username) || !isCredential(password)) {
        throw InternetError(InternetError::invalidServer);
    }
    // Both credentials are escaped, so the only bare ":" and "@" in front of the host are the
    // separators written here.
    return {"turn:" + percentEncoded(username) + ":" + percentEncoded(password) + "@" + host + ":" +
            std::to_string(port) + "?transport=udp"};
}

nlohmann::ordered_json RelayConfiguration::json() const {
    nlohmann::ordered_json object;
    object["host"] = host;
    object["port"] = port;
    object["username"] = username;
    object["password"] = password;
    return object;
}

RelayConfiguration RelayConfiguration::decode(const nlohmann::json& object) {
    if (!object.is_object()) throw SignalingError(SignalingError::unreadable);
    auto host = JsonBody::string(object, "host");
    auto port = InternetJson::integer(object, "port");
    auto username = JsonBody::string(object, "username");
    auto password = JsonBody::string(object, "password");
    if (!host || !port || !username || !password) throw SignalingError(SignalingError::unreadable);
    return {std::move(*host), *port, std::move(*username), std::move(*password)};
}

}  // namespace tessam

/*
 * Parses STUN and TURN URLs into an IceServer. parse() picks the scheme, cuts off the query, takes
 * the credentials from a TURN URL and leaves the rest to readHostPort(). The result separates URLs
 * that are well formed but of no use here from those that are malformed. Everything is collected
 * in a local object, so the caller's one changes only on success.
 */
#include "rtc/ice_server.h"

#include <charconv>
#include <optional>

namespace tessam::rtc {
namespace {

constexpr std::size_t maximumHost = 253;
constexpr std::size_t maximumCredential = 256;

constexpr auto invalid = IceServer::Result::invalid;
constexpr auto ignored = IceServer::Result::ignored;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two digits must follow the percent sign. In "a%4" the sign is at index 1 and 1 + 2
            // reaches the size of 3, so the text is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, the letter A.
            out.push_back(char(high * 16 + low));
            i += 2;
        } else if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == '/' || c == '?' || c == '#') {
            return std::nullopt;
        } else {
            out.push_back(c);
        }
    }
    // The limit applies to the decoded size. A decoded zero byte is refused because the ICE
    // transport passes credentials on as C strings, which would end there.
    if (out.empty() || out.size() > maximumCredential || out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

bool hostChars(std::string_view host) {
    if (host.empty() || host.size() > maximumHost) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Tests only the length and the characters, not the structure of the address.
bool ipv6Chars(std::string_view host) {
    if (host.empty() || host.size() > 45) return false;
    for (char c : host) {
        if (!(hexValue(c) >= 0 || c == ':' || c == '.')) return false;
    }
    return true;
}

// "host", "host:port", "[v6]" or "[v6]:port".
bool readHostPort(std::string_view text, IceServer& server) {
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        server.host = std::string(text.substr(1, close - 1));
        if (!ipv6Chars(server.host)) return false;
        // For "[v6]:3479" this is ":3479". Only nothing at all or a colon with a port may follow
        // the bracket.
        auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
            if (portText.empty()) return false;
        }
    } else {
        // The first colon ends the host, so an IPv6 literal without brackets is refused: what
        // follows that colon does not read as a port number.
        auto colon = text.find(':');
        server.host = std::string(text.substr(0, colon));
        if (!hostChars(server.host)) return false;
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            if (portText.empty()) return false;
        }
    }
    // With no port in the text, server.port keeps its default of 3478.
    if (!portText.empty()) {
        unsigned port = 0;
        // from_chars stops at the first character that is not a digit, so the end pointer is
        // compared to refuse text such as "3478x". Reading into an unsigned lets 65,536 be seen
        // and refused instead of wrapping to 0.
        auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (error != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65'535) {
            return false;
        }
        server.port = static_cast<std::uint16_t>(port);
    }
    return true;
}

// Query parameters other than "transport" are skipped.
bool usesUdp(std::string_view query) {
    while (!query.empty()) {
        auto end = query.find('&');
        auto parameter = query.substr(0, end);
        // rfind with position 0 is a prefix test. Without a transport parameter the query counts
        // as UDP.
        if (parameter.rfind("transport=", 0) == 0 && parameter != "transport=udp") return false;
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    }
    return true;
}

}  // namespace

IceServer::Result IceServer::parse(std::string_view url, IceServer& out) {
    IceServer server;
    std::string_view rest;
    if (url.rfind("stun:", 0) == 0) {
        server.kind = Kind::stun;
        rest = url.substr(5);
    } else if (url.rfind("turn:", 0) == 0) {
        server.kind = Kind::turn;
        rest = url.substr(5);
    } else {
        return ignored;
    }

    std::string_view query;
    if (auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    if (server.kind == Kind::turn) {
        // Tested before the credentials, so a TURN URL for another transport is ignored even when
        // it has none.
        if (!usesUdp(query)) return ignored;
        // The last '@' starts the host. An earlier one stays in the user information, where
        // percentDecoded() refuses it unencoded.
        auto at = rest.rfind('@');
        if (at == std::string_view::npos) return invalid;
        auto userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // Splitting at the first colon means that a colon in the username has to be written as
        // %3A.
        auto colon = userinfo.find(':');
        if (colon == std::string_view::npos) return invalid;
        auto username = percentDecoded(userinfo.substr(0, colon));
        auto password = percentDecoded(userinfo.substr(colon + 1));
        if (!username || !password) return invalid;
        server.username = std::move(*username);
        server.password = std::move(*password);
    } else if (!query.empty() || rest.find('@') != std::string_view::npos) {
        // A STUN URL may carry neither a query nor user information.
        return invalid;
    }
    if (!readHostPort(rest, server)) return invalid;
    out = std::move(server);
    return Result::server;
}

}  // namespace tessam::rtc

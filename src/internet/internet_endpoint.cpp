/*
 * Checks endpoint URLs by hand, splitting them from left to right into scheme, authority, host,
 * port and path, and refusing at the first part that breaks the rule. The small character tests
 * above the main function work on ASCII ranges alone, so the result does not depend on the locale.
 * A second entry point decodes base64url text under a length limit.
 */
#include "internet/internet_endpoint.h"

#include "base/base64.h"

namespace tessam {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Path characters with their percent escapes well formed.
bool isPath(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            // An escape needs two more characters after the percent sign. In "%4" at the end, i +
            // 2 equals the size and the path is refused; "%2F" just fits.
            if (i + 2 >= path.size() || !isHex(path[i + 1]) || !isHex(path[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && c != ':' && c != '@' && c != '/') {
            return false;
        }
    }
    return true;
}

bool isScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme[0])) return false;
    for (char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// A name or IPv4 address: letters, digits and "-", ".", "_", "~" only.
bool isHostName(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        if (!isUnreserved(c)) return false;
    }
    return true;
}

bool isIPv6Text(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        // This is a character filter, not an address parser: ":::" passes here. The final rule
        // compares loopback hosts literally.
        if (!isHex(c) && c != ':' && c != '.') return false;
    }
    return true;
}

std::optional<unsigned> parsePort(std::string_view text) {
    // Five digits at most keep the value at 99,999 or less, so the sum cannot overflow before the
    // range check. Leading zeros are allowed: "00443" reads as 443.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65'535) return std::nullopt;
    return value;
}

}  // namespace

bool validInternetEndpoint(std::string_view url, bool allowLoopback) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const auto scheme = url.substr(0, colon);
    if (!isScheme(scheme)) return false;
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);

    // Any "?" or "#" is a query or a fragment, empty or not.
    if (rest.find_first_of("?#") != std::string_view::npos) return false;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;  // no path, so no ".php"
    const auto authority = rest.substr(0, slash);
    const auto path = rest.substr(slash);
    if (authority.find('@') != std::string_view::npos) return false;  // user or password

    std::string_view host;
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets are cut off, so "[::1]" is compared as "::1" further down.
        host = authority.substr(1, close - 1);
        if (!isIPv6Text(host)) return false;
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        const auto portColon = authority.find(':');
        // Without a colon, portColon is npos and substr takes the whole authority as the host.
        host = authority.substr(0, portColon);
        if (!isHostName(host)) return false;
        if (portColon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(portColon + 1);
        }
    }
    std::optional<unsigned> port;
    if (hasPort) {
        port = parsePort(portText);
        if (!port) return false;
    }

    if (!isPath(path) || !path.ends_with(".php")) return false;

    // The loopback exception comes after the shared checks, so such a URL still needs a
    // well-formed port and a ".php" path. Hosts and schemes are compared by exact text:
    // "localhost" and "HTTP" do not qualify.
    if (allowLoopback && (host == "127.0.0.1" || host == "::1") && scheme == "http") return true;
    return scheme == "https" && (!port || *port == 443);
}

std::optional<Bytes> unbase64url(std::string_view text) {
    // The length is tested before decoding, which bounds the memory that pasted text can make the
    // decoder use.
    if (text.size() > 16'384) return std::nullopt;
    return Base64::decodeUrl(text);
}

}  // namespace tessam

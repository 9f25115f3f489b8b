/*
 * Turns a pasted link into an address, port and secret, and writes those fields back as a link.
 * The parsing constructor trims the text, splits it at the fragment and port marks, and passes
 * each piece to its own strict check; the first failure throws, with the same error for every
 * cause. Only private IPv4 addresses get through, and the fields are filled after all checks. The
 * address helpers are static and serve other callers too, and the secret for a new invitation
 * comes from the random functions at the end.
 */
#include "wire/invitation.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/base64.h"
#include "base/secure_random.h"
#include "wire/wire_error.h"

namespace tessam {
namespace {

// 32 bytes are 256 bits, and at 6 bits a character they need 43 characters once the padding is
// left off.
constexpr std::size_t fragmentLength = 43;

// The white space and line breaks a pasted text may carry around the link.
bool isSpaceOrNewline(UChar32 c) {
    if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Walks whole UTF-8 characters from both ends, since some spaces take several bytes. A malformed
// sequence stops the walk and stays in the result, for the parser to refuse. The result is a view
// into the given text, so that text must outlive it; text made only of white space gives an empty
// view.
std::string_view trimmed(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isSpaceOrNewline(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !isSpaceOrNewline(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A TCP port of 1 to 65535 in decimal digits only.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
        // Checked at each digit, so the value cannot overflow however long the text is: it is at
        // most 65,535 before the next multiplication.
        if (value > 65'535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

[[noreturn]] void refuse() { throw WireError(WireError::invalidInvitation); }

}  // namespace

Invitation::Invitation(std::string_view link) {
    const auto text = trimmed(link);
    // Has to stay equal to `scheme` plus "://", which is what text() writes.
    constexpr std::string_view prefix = "ulk1://";
    if (!text.starts_with(prefix)) refuse();

    // No user, password, path or query: after the prefix only host ":" port
    // "#" fragment, and the host and port grammars below admit none of
    // "@", "/", "?" or a second ":".
    const auto rest = text.substr(prefix.size());
    const auto hash = rest.find('#');
    if (hash == std::string_view::npos) refuse();
    const auto authority = rest.substr(0, hash);
    const auto fragment = rest.substr(hash + 1);

    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) refuse();
    const auto hostText = authority.substr(0, colon);
    const auto address = parseIPv4(hostText);
    // Names are refused along with public addresses, so a link cannot cause a name lookup.
    if (!address || !isPrivateIPv4(*address)) refuse();
    const auto parsedPort = parsePort(authority.substr(colon + 1));
    if (!parsedPort) refuse();

    if (fragment.size() != fragmentLength) refuse();
    // Maps the URL alphabet back to the standard one and restores the single "=" that text()
    // drops: 43 + 1 = 44, a multiple of four as padded base64 requires.
    std::string standard(fragment);
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    standard += '=';
    auto decoded = Base64::decode(standard);
    if (!decoded || decoded->size() != secretSize) refuse();

    // parseIPv4 admits one spelling per address, so keeping the text loses nothing and address()
    // reads it back.
    host = std::string(hostText);
    port = *parsedPort;
    secret = std::move(*decoded);
}

// The reverse of the parser for a valid invitation: 32 bytes encode to 44 characters, and dropping
// the "=" leaves the 43 it expects. Nothing is checked here, so fields set by hand can give a link
// the parser refuses.
std::string Invitation::text() const {
    std::string url = Base64::encode(secret);
    std::string fragment;
    fragment.reserve(url.size());
    for (char c : url) {
        if (c == '+') fragment += '-';
        else if (c == '/') fragment += '_';
        else if (c != '=') fragment += c;
    }
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + "#" + fragment;
}

// Cuts one piece per round. A trailing dot, as in "1.2.3.4.", yields a fifth, empty piece and is
// refused.
std::optional<Invitation::IPv4> Invitation::parseIPv4(std::string_view text) {
    IPv4 address{};
    std::size_t piece = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The piece count is tested before anything is stored, which keeps the index inside the
        // four-byte array. Three digits at most also keep the value at 999 or less.
        if (piece >= 4 || part.empty() || part.size() > 3) return std::nullopt;
        if (part.size() > 1 && part[0] == '0') return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            if (!isDigit(c)) return std::nullopt;
            value = value * 10 + unsigned(c - '0');
        }
        if (value > 255) return std::nullopt;
        address[piece++] = static_cast<std::uint8_t>(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Catches short forms such as "10.1", which ends the loop with two pieces.
    if (piece != 4) return std::nullopt;
    return address;
}

std::string Invitation::ipv4Text(const IPv4& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
           std::to_string(address[3]);
}

bool Invitation::isPrivateIPv4(const IPv4& address) {
    const auto a = address[0];
    const auto b = address[1];
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// False also for text that is no canonical address, so it does not mean "public".
bool Invitation::isPrivateIPv4(std::string_view text) {
    const auto address = parseIPv4(text);
    return address && isPrivateIPv4(*address);
}

Bytes Invitation::randomSecret() { return randomSecret(&SecureRandom::fill); }

Bytes Invitation::randomSecret(const std::function<bool(std::span<std::uint8_t>)>& fill) {
    Bytes secret(secretSize);
    // An empty function is tested first because calling it would throw std::bad_function_call
    // instead of the WireError callers expect. A failed fill never hands out its buffer.
    if (!fill || !fill(secret)) throw WireError(WireError::invalidInvitation);
    return secret;
}

}  // namespace tessam

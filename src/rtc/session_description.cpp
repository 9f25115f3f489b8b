/*
 * Turns a description into text and back, keeping to the one data-channel section. Writing emits
 * fixed lines around the fields. Parsing goes through the lines once, tracking which section it is
 * in, and collects credentials, fingerprint and role separately for the session and the media
 * level. The two levels are merged after the last line, media before session, and the required
 * values are checked then, so a session value serves as a fallback for what the section leaves
 * out.
 */
#include "rtc/session_description.h"

#include "rtc/sdp_text.h"

namespace tessam::rtc {
namespace {

constexpr std::size_t maximumCredential = 256;
constexpr std::size_t maximumMid = 32;
// 32 hex pairs with 31 colons between them: 95 characters.
constexpr std::size_t fingerprintLength = 32 * 3 - 1;

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// ICE credentials: ALPHA / DIGIT / "+" / "/" (RFC 8839).
bool iceChars(std::string_view text, std::size_t minimum) {
    if (text.size() < minimum || text.size() > maximumCredential) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// "AB:cd:..." of 32 bytes, returned in upper case.
std::optional<std::string> sha256Fingerprint(std::string_view text) {
    if (text.size() != fingerprintLength) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        // Positions repeat in threes: 0 and 1 are hex digits, 2 is the colon, so the last pair
        // sits at 93 and 94 with no colon after it.
        if (i % 3 == 2) {
            if (c != ':') return std::nullopt;
            continue;
        }
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    }
    return out;
}

std::optional<DtlsSetup> setupNamed(std::string_view name) {
    if (name == "actpass") return DtlsSetup::actpass;
    if (name == "active") return DtlsSetup::active;
    if (name == "passive") return DtlsSetup::passive;
    return std::nullopt;
}

const char* setupName(DtlsSetup setup) {
    switch (setup) {
    case DtlsSetup::actpass: return "actpass";
    case DtlsSetup::active: return "active";
    case DtlsSetup::passive: return "passive";
    }
    return "actpass";
}

// The attributes one level (session or media) may set.
struct Level {
    std::optional<std::string> ufrag, pwd, fingerprint;
    std::optional<DtlsSetup> setup;
    // Remembered instead of failing at once, because a bad value at session level does no harm
    // when the media level brings a good one.
    bool badSetup = false;
    bool badFingerprint = false;
};

// Returns false for a malformed value of an attribute this reader relies on.
bool readAttribute(std::string_view name, std::string_view value, Level& level) {
    if (name == "ice-ufrag") {
        if (!iceChars(value, 1)) return false;
        level.ufrag = std::string(value);
    } else if (name == "ice-pwd") {
        if (!iceChars(value, 1)) return false;
        level.pwd = std::string(value);
    } else if (name == "fingerprint") {
        auto space = value.find(' ');
        if (space == std::string_view::npos) return false;
        if (lowerCase(value.substr(0, space)) != "sha-256") return true;  // other hashes are ignored
        auto fingerprint = sha256Fingerprint(value.substr(space + 1));
        // The first valid SHA-256 value is kept; a malformed one marks the level even when a valid
        // one stands beside it.
        if (!fingerprint) {
            level.badFingerprint = true;
        } else if (!level.fingerprint) {
            level.fingerprint = *fingerprint;
        }
    } else if (name == "setup") {
        // The last line wins here: an unknown name clears an earlier role, and a later known one
        // clears the mark.
        level.setup = setupNamed(value);
        level.badSetup = !level.setup;
    }
    return true;
}

}  // namespace

std::string SessionDescription::write() const {
    std::string out;
    out.reserve(1024 + candidates.size() * 100);
    auto line = [&out](std::string_view text) {
        out += text;
        out += "\r\n";
    };
    line("v=0");
    line("o=- " + std::to_string(sessionId) + " 1 IN IP4 127.0.0.1");
    line("s=-");
    line("t=0 0");
    line("a=group:BUNDLE " + mid);
    line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
    line("c=IN IP4 0.0.0.0");
    line("a=mid:" + mid);
    line("a=ice-ufrag:" + iceUfrag);
    line("a=ice-pwd:" + icePwd);
    line("a=fingerprint:sha-256 " + fingerprint);
    line(std::string("a=setup:") + setupName(setup.value_or(DtlsSetup::actpass)));
    line("a=sctp-port:" + std::to_string(sctpPort));
    line("a=max-message-size:" + std::to_string(maxMessageSize));
    // Left out at the standard size, which a reader assumes anyway.
    if (largestPacket != standardPacket) line("a=x-max-packet-size:" + std::to_string(largestPacket));
    for (const auto& candidate : candidates) line("a=" + candidate.attribute());
    line("a=end-of-candidates");
    return out;
}

std::optional<SessionDescription> SessionDescription::parse(std::string_view sdp) {
    SessionDescription description;
    // The field's own default is what we announce; a peer that stays silent gets 65,536 instead of
    // 2,000,013.
    description.maxMessageSize = defaultMaxMessageSize;
    Level session, media;
    enum class Section { session, application, other } section = Section::session;
    bool foundApplication = false;
    std::optional<std::uint16_t> legacyPort;
    std::optional<std::uint16_t> sctpPort;

    std::size_t start = 0;
    while (start < sdp.size()) {
        auto end = sdp.find('\n', start);
        // A last line without a newline still counts: `end` becomes the size and `start` passes
        // it, which ends the loop.
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view text = sdp.substr(start, end - start);
        start = end + 1;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.size() < 2 || text[1] != '=') continue;

        if (text[0] == 'm') {
            // The first data-channel section is ours; later sections are ignored.
            section = Section::other;
            if (foundApplication || text.rfind("m=application ", 0) != 0) continue;
            auto rest = text.substr(14);
            auto space = rest.find(' ');
            if (space == std::string_view::npos) continue;
            // "m=application 9 UDP/DTLS/SCTP webrtc-datachannel" leaves "UDP/DTLS/SCTP
            // webrtc-datachannel" here; the port 9 is skipped.
            auto protoAndFormat = rest.substr(space + 1);
            if (protoAndFormat == "UDP/DTLS/SCTP webrtc-datachannel" ||
                protoAndFormat == "DTLS/SCTP webrtc-datachannel") {
                section = Section::application;
            } else if (protoAndFormat.rfind("DTLS/SCTP ", 0) == 0) {
                // The older form names the SCTP port as the format: "DTLS/SCTP 5000" gives 5000.
                std::uint16_t port = 0;
                if (!sdp::readNumber(protoAndFormat.substr(10), port)) return std::nullopt;
                legacyPort = port;
                section = Section::application;
            } else {
                // An application section with another protocol leaves `foundApplication` false, so
                // a later one can still be taken.
                continue;
            }
            foundApplication = true;
            continue;
        }
        if (text[0] != 'a' || section == Section::other) continue;

        auto attribute = text.substr(2);
        auto colon = attribute.find(':');
        auto name = attribute.substr(0, colon);
        auto value = colon == std::string_view::npos ? std::string_view() : attribute.substr(colon + 1);
        Level& level = section == Section::session ? session : media;
        // Malformed credentials end the parse at either level, even a session value that the media
        // level would replace.
        if (!readAttribute(name, value, level)) return std::nullopt;
        if (section != Section::application) continue;

        if (name == "mid") {
            if (!sdp::isToken(value, maximumMid)) return std::nullopt;
            description.mid = std::string(value);
        } else if (name == "sctp-port") {
            std::uint16_t port = 0;
            if (!sdp::readNumber(value, port) || port == 0) return std::nullopt;
            sctpPort = port;
        } else if (name == "sctpmap") {
            std::uint16_t port = 0;
            // "5000 webrtc-datachannel 1024" gives 5000. An unreadable value is passed over, while
            // a bad `sctp-port` ends the parse.
            if (sdp::readNumber(value.substr(0, value.find(' ')), port) && port != 0) legacyPort = port;
        } else if (name == "max-message-size") {
            std::uint64_t size = 0;
            if (!sdp::readNumber(value, size)) return std::nullopt;
            // Zero means the peer sets no limit, so our own largest message stands in.
            description.maxMessageSize = size == 0 ? largestMessage : size;
        } else if (name == "x-max-packet-size") {
            // Our own extension: a value out of range leaves the standard size.
            std::uint32_t size = 0;
            if (sdp::readNumber(value, size) && size > standardPacket && size <= maximumPacket) {
                description.largestPacket = size;
            }
        } else if (name == "candidate") {
            auto candidate = IceCandidate::parse(value);
            // Unreadable candidates and those past the 25th are dropped without failing the
            // description.
            if (candidate && description.candidates.size() < maximumCandidates) {
                description.candidates.push_back(std::move(*candidate));
            }
        }
    }
    if (!foundApplication) return std::nullopt;
    // A bad session value counts only when the media level has none of its own, a bad media value
    // in either case.
    if (media.badFingerprint || (!media.fingerprint && session.badFingerprint)) return std::nullopt;
    if (media.badSetup || (!media.setup && session.badSetup)) return std::nullopt;

    // Each value falls back separately, so the name fragment may come from the media level and the
    // password from the session.
    auto ufrag = media.ufrag ? media.ufrag : session.ufrag;
    auto pwd = media.pwd ? media.pwd : session.pwd;
    auto fingerprint = media.fingerprint ? media.fingerprint : session.fingerprint;
    if (!ufrag || !pwd || !fingerprint) return std::nullopt;
    description.iceUfrag = *ufrag;
    description.icePwd = *pwd;
    description.fingerprint = *fingerprint;
    description.setup = media.setup ? media.setup : session.setup;
    // The explicit port wins over the older forms wherever the lines stood, and 5000 applies when
    // neither was given.
    description.sctpPort = sctpPort.value_or(legacyPort.value_or(defaultSctpPort));
    return description;
}

}  // namespace tessam::rtc

/*
 * Reads and writes the text form of an ICE candidate. parse() splits the value at spaces, checks
 * eight positional words and then looks through the optional name/value pairs. attribute() writes
 * the same order back with the "candidate:" prefix, which has to be removed before the text is
 * given to parse() again. Type names go through a pair of tables that must stay in step.
 */
#include "rtc/ice_candidate.h"

#include <vector>

#include "rtc/sdp_text.h"

namespace tessam::rtc {
namespace {

constexpr std::size_t maximumFoundation = 32;
constexpr std::size_t maximumAddress = 255;

// Runs of spaces yield no empty words. The returned views point into text, which must outlive
// them.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<IceCandidate::Type> typeNamed(std::string_view name) {
    if (name == "host") return IceCandidate::Type::host;
    if (name == "srflx") return IceCandidate::Type::serverReflexive;
    if (name == "prflx") return IceCandidate::Type::peerReflexive;
    if (name == "relay") return IceCandidate::Type::relayed;
    return std::nullopt;
}

const char* typeName(IceCandidate::Type type) {
    switch (type) {
    case IceCandidate::Type::host: return "host";
    case IceCandidate::Type::serverReflexive: return "srflx";
    case IceCandidate::Type::peerReflexive: return "prflx";
    case IceCandidate::Type::relayed: return "relay";
    }
    return "host";
}

}  // namespace

bool IceCandidate::isUdp() const { return equalsIgnoringCase(transport, "udp"); }

std::optional<IceCandidate> IceCandidate::parse(std::string_view value) {
    auto parts = words(value);
    // The fixed order is foundation, component, transport, priority, address, port, "typ" and the
    // type name, so the extensions start at index 8.
    if (parts.size() < 8 || parts[6] != "typ") return std::nullopt;
    IceCandidate c;
    if (!sdp::isToken(parts[0], maximumFoundation) || !sdp::isToken(parts[2], 16) || !sdp::isToken(parts[4], maximumAddress)) {
        return std::nullopt;
    }
    c.foundation = parts[0];
    c.transport = parts[2];
    c.address = parts[4];
    if (!sdp::readNumber(parts[1], c.component) || c.component < 1 || c.component > 256) return std::nullopt;
    // The destination fields set the range here: priority is 32 bits wide and port is 16.
    if (!sdp::readNumber(parts[3], c.priority) || !sdp::readNumber(parts[5], c.port)) return std::nullopt;
    auto type = typeNamed(parts[7]);
    if (!type) return std::nullopt;
    c.type = *type;
    // Extensions come in name/value pairs; a lone name at the end is ignored.
    for (std::size_t i = 8; i + 1 < parts.size(); i += 2) {
        // If a name is repeated, the last value wins. A bad value for either known name rejects
        // the whole candidate, while unknown names are passed over with their values.
        if (parts[i] == "raddr") {
            if (!sdp::isToken(parts[i + 1], maximumAddress)) return std::nullopt;
            c.relatedAddress = parts[i + 1];
        } else if (parts[i] == "rport") {
            if (!sdp::readNumber(parts[i + 1], c.relatedPort)) return std::nullopt;
        }
    }
    return c;
}

std::string IceCandidate::attribute() const {
    std::string out = "candidate:" + foundation + " " + std::to_string(component) + " " + transport + " " +
                      std::to_string(priority) + " " + address + " " + std::to_string(port) + " typ " +
                      typeName(type);
    // relatedAddress decides whether both are written, so a related port without an address is
    // left out.
    if (!relatedAddress.empty()) out += " raddr " + relatedAddress + " rport " + std::to_string(relatedPort);
    return out;
}

}  // namespace tessam::rtc

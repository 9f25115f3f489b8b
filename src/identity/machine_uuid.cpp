/*
 * Asks systemd for an ID bound to this machine and a fixed application ID, and writes its 16 bytes
 * as the UUID text that DeviceIdentity hashes into the seed.
 */
#include "identity/machine_uuid.h"

#include <systemd/sd-id128.h>

#include <cstdio>

namespace tessam {
namespace {

// Fixed for this application; another value gives every machine another ID.
constexpr sd_id128_t applicationId = {{0x1b, 0x89, 0x15, 0xac, 0xca, 0xb0, 0x4f, 0x4b, 0xad, 0xe0, 0x6d, 0xa2, 0xc8,
                                       0xab, 0xa9, 0x44}};

}  // namespace

std::optional<std::string> MachineUuid::read() {
    sd_id128_t id{};
    if (sd_id128_get_machine_app_specific(applicationId, &id) < 0) return std::nullopt;
    // 32 hexadecimal digits, 4 hyphens and the terminating zero.
    char text[37];
    const auto* b = id.bytes;
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(text, 36);
}

}  // namespace tessam

#pragma once

#include <optional>
#include <string>

namespace tessam {

// The stand-in for the hardware UUID: an application-specific UUID derived by
// systemd from /etc/machine-id. It stays the same for the machine whoever runs
// the program, and does not reveal the machine ID itself. It changes when the
// system is reinstalled and is shared by clones of one image.
class MachineUuid {
public:
    // Lower-case 8-4-4-4-12 text, or none when the machine ID is missing or malformed.
    static std::optional<std::string> read();
};

}  // namespace tessam

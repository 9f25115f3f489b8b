#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessam {

// The name people gave this computer: the pretty host name of systemd's
// machine-info file, else the host name.
class ComputerName {
public:
    // None when neither gives a non-empty name.
    static std::optional<std::string> localizedName(const std::string& machineInfoPath = "/etc/machine-info");

    // PRETTY_HOSTNAME of a machine-info text (shell-style assignments), unquoted.
    static std::optional<std::string> prettyHostname(std::string_view machineInfo);
};

}  // namespace tessam

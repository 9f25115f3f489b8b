#pragma once

#include <functional>
#include <optional>
#include <string>

#include "internet/internet_host_context.h"

namespace tessam {

// What the private settings file of the internet link provides: where the
// rendezvous service is and the credential for it.
struct InternetSettings {
    std::string endpoint;
    std::string pilotKey;
    bool relayEnabled = true;
};

// Reads and checks a settings file; none for a file that is missing,
// unreadable or not a valid settings file. May block: runs off the main thread.
using InternetSettingsReader = std::function<std::optional<InternetSettings>(const std::string& path)>;

// The reader of the private settings file on disk: a regular file of 1 to
// 8,192 bytes with an https endpoint the rule accepts and a 43-character key.
std::optional<InternetSettings> readInternetSettingsFile(const std::string& path);

}  // namespace tessam

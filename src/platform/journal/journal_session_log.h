#pragma once

#include <string>

#include "controller/session_log.h"

namespace tessam {

// The session log in the systemd journal: identifier "tessam.nimbrel.remote.lan",
// category "session", notice level, message "Sesión cerrada: " and the reason.
class JournalSessionLog final : public SessionLog {
public:
    static constexpr const char* identifier = "tessam.nimbrel.remote.lan";
    static constexpr const char* category = "session";

    void sessionClosed(const std::string& reason) override;
};

}  // namespace tessam

#include "platform/journal/journal_session_log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace tessam {

void JournalSessionLog::sessionClosed(const std::string& reason) {
    // The reason is an argument, never part of the format.
    sd_journal_send("MESSAGE=Sesión cerrada: %s", reason.c_str(), "PRIORITY=%i", LOG_NOTICE, "SYSLOG_IDENTIFIER=%s",
                    identifier, "TESSAM_SUBSYSTEM=%s", identifier, "TESSAM_CATEGORY=%s", category, nullptr);
}

}  // namespace tessam

// The private settings of the internet link: importing the file and applying
// the connection mode.
#include "controller/tessam.h"
#include "internet/internet_error.h"
#include "internet/pilot_settings.h"
#include "qt/background_task.h"

namespace tessam {

void Tessam::importInternetSettings() {
    if (session_.active || busy_ || !services_.fileChooser) return;
    // The path goes from the chooser to a background read and then to applyInternetSettings. The
    // callbacks carry their own copies of the queue and the reader, so they need the controller
    // only at the end.
    services_.fileChooser->chooseFile(
        "Selecciona tu configuración privada del piloto Nimbrel.",
        [weak = weak_from_this(), queue = services_.mainQueue,
         read = services_.readInternetSettings](std::optional<std::string> path) {
            if (!path || weak.expired()) return;  // cancelled: nothing to say
            BackgroundTask::run<std::optional<InternetSettings>>(
                queue,
                [read, path = *path]() -> std::optional<InternetSettings> {
                    // With no reader installed the result is the same empty value as for an
                    // unreadable file, so both end in the import failure message.
                    if (!read) return std::nullopt;
                    return read(path);
                },
                [weak](Outcome<std::optional<InternetSettings>> outcome) {
                    auto self = weak.lock();
                    if (!self) return;
                    // An exception from the reader is folded into nullopt too.
                    self->applyInternetSettings(outcome.ok() ? *outcome.value : std::nullopt);
                });
        });
}

void Tessam::applyInternetSettings(std::optional<InternetSettings> settings) {
    // A failed import leaves the previous endpoint, key and mode in force.
    if (!settings) {
        setStatus(QStringLiteral("No se pudo importar la configuración privada del piloto."));
        return;
    }
    internetRelayEnabled_ = settings->relayEnabled;
    setInternetEndpoint(QString::fromStdString(settings->endpoint));
    setInternetPilotKey(QString::fromStdString(settings->pilotKey));
    setInternetMode(true);
    // Comes last, because the restarted reception builds its context from the fields set above.
    configureInternet();
}

void Tessam::configureInternet() {
    // If a session began while the file was being read, the new values are stored but the existing
    // context and availability are left alone.
    if (session_.active || busy_) return;
    stopAvailability();
    // The next internet reception opens a new room with the current settings.
    internetContext_.reset();
    startAvailability(std::nullopt);
}

// Builds the context on first use and returns the same one until configureInternet or
// forgetPairings resets it. The pointer refers into internetContext_, so callers must not keep it
// across a reset.
const InternetHostContext* Tessam::internetHostContext() {
    if (internetContext_) return &*internetContext_;
    if (!identity_) return nullptr;
    try {
        internetContext_.emplace(internetEndpoint_.trimmed().toStdString(), internetPilotKey_.trimmed().toStdString(),
                                 identity_->id(), false);
    } catch (const InternetError&) {
        // After a failed construction internetContext_ is still empty, so the next call tries
        // again with the settings of that moment.
        return nullptr;
    }
    return &*internetContext_;
}

std::optional<InternetSettings> readInternetSettingsFile(const std::string& path) {
    auto settings = PilotSettings::read(path);
    if (!settings) return std::nullopt;
    return InternetSettings{std::move(settings->endpoint), std::move(settings->pilotKey), settings->relayEnabled};
}

}  // namespace tessam

// The private settings of the internet link: importing the file and applying
// the connection mode.
#include "controller/tessam.h"
#include "qt/background_task.h"

namespace tessam {

void Tessam::importInternetSettings() {
    if (active_ || busy_ || !services_.fileChooser) return;
    services_.fileChooser->chooseFile(
        "Selecciona tu configuración privada del piloto Nimbrel.",
        [weak = weak_from_this(), queue = services_.mainQueue,
         read = services_.readInternetSettings](std::optional<std::string> path) {
            if (!path || weak.expired()) return;  // cancelled: nothing to say
            BackgroundTask::run<std::optional<InternetSettings>>(
                queue,
                [read, path = *path]() -> std::optional<InternetSettings> {
                    if (!read) return std::nullopt;
                    return read(path);
                },
                [weak](Outcome<std::optional<InternetSettings>> outcome) {
                    auto self = weak.lock();
                    if (!self) return;
                    self->applyInternetSettings(outcome.ok() ? *outcome.value : std::nullopt);
                });
        });
}

void Tessam::applyInternetSettings(std::optional<InternetSettings> settings) {
    if (!settings) {
        setStatus(QStringLiteral("No se pudo importar la configuración privada del piloto."));
        return;
    }
    internetRelayEnabled_ = settings->relayEnabled;
    setInternetEndpoint(QString::fromStdString(settings->endpoint));
    setInternetPilotKey(QString::fromStdString(settings->pilotKey));
    setInternetMode(true);
    configureInternet();
}

void Tessam::configureInternet() {
    if (active_ || busy_) return;
    stopAvailability();
    startAvailability(std::nullopt);
}

}  // namespace tessam

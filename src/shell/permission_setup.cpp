/*
 * Asks the platform for the three permission answers, stores them as observable flags, and turns
 * each request into a prompt, a settings page or a guidance sentence. refresh() is the single
 * route from the platform to the flags: the constructor, the request methods and finish() use it,
 * and setPermissions() emits the resulting signals. A request for a permission already held
 * returns at once. Only two booleans outlive the process, read from QSettings in the constructor
 * and written by finish().
 */
#include "shell/permission_setup.h"

#include <QMetaObject>
#include <QPointer>
#include <QSettings>

namespace tessam {
namespace {

const char* const initialMessage =
    "Comprueba cada permiso en este equipo. No se inicia captura ni micrófono durante la preparación.";
const char* const screenMessage =
    "La captura de pantalla y audio del sistema está disponible en esta sesión X11.";
const char* const screenPageMessage =
    "Activa Nimbrel Remote Tessam en la página de ajustes abierta y vuelve a abrir la app.";

}  // namespace

PermissionSetup::PermissionSetup(std::shared_ptr<PermissionPlatform> platform, QSettings& defaults, QObject* parent)
    : QObject(parent), platform_(std::move(platform)), defaults_(defaults) {
    // A key that was never written reads as false, so a first run starts with both the guide and
    // the panel open. Once finish() has stored both keys, later runs start with both closed.
    wizard_ = !defaults_.value(completedKey, false).toBool();
    step_ = 0;
    restartSuggested_ = false;
    message_ = QString::fromUtf8(initialMessage);
    expanded_ = !defaults_.value(reviewedKey, false).toBool();
    refresh();
}

void PermissionSetup::setPermissions(bool screen, bool microphone, bool accessibility) {
    // ready() is computed from the three flags, so its old value must be taken before any of them
    // changes.
    const bool wasReady = ready();
    if (screen_ != screen) {
        screen_ = screen;
        emit screenChanged();
    }
    if (microphone_ != microphone) {
        microphone_ = microphone;
        emit microphoneChanged();
    }
    if (accessibility_ != accessibility) {
        accessibility_ = accessibility;
        emit accessibilityChanged();
    }
    // Comes after all three flags are stored, and only when the combined answer flips. Going from
    // true, true, false to all true emits it; gaining one permission while another is still
    // missing does not.
    if (ready() != wasReady) emit readyChanged();
}

void PermissionSetup::refresh() {
    const bool screen = platform_->preflightScreenCapture();
    const bool microphone = platform_->microphoneAuthorization() == MicrophoneAuthorization::authorized;
    // The reason belongs to the latest microphoneAuthorization() call, so it has to be read after
    // that call. An authorized microphone clears it.
    setMicrophoneReason(microphone ? QString() : QString::fromStdString(platform_->microphoneMissingReason()));
    // Event posting is asked only of a trusted process.
    const bool accessibility = platform_->isProcessTrusted() && platform_->preflightPostEvent();
    setPermissions(screen, microphone, accessibility);
}

void PermissionSetup::requestScreen() {
    if (screen_) return;
    // Set before asking and kept whatever the answer, even if refresh() then finds the capture
    // allowed.
    setRestartSuggested(true);
    platform_->requestScreenCapture();
    refresh();
    // The page is opened only while capture is still missing after the request; the order of the
    // two conditions keeps a granted user from being sent to settings.
    if (!screen_ && !platform_->openPrivacySettings("Privacy_ScreenCapture")) {
        // No settings page to send the user to: say so instead.
        setMessage(noSettingsPageMessage(QStringLiteral("Privacy_ScreenCapture")));
        return;
    }
    setMessage(QString::fromUtf8(screen_ ? screenMessage : screenPageMessage));
}

void PermissionSetup::requestMicrophone() {
    if (microphone_) return;
    // Only an undecided user is prompted here. Denied and restricted go on to the settings page
    // below.
    if (platform_->microphoneAuthorization() == MicrophoneAuthorization::notDetermined) {
        // The answer can come long after this call, when the object may be gone, so the callback
        // holds it weakly.
        QPointer<PermissionSetup> self(this);
        platform_->requestMicrophoneAccess([self] {
            if (!self) return;
            // Queued, so refresh() runs from this object's event loop and not inside the
            // platform's callback.
            QMetaObject::invokeMethod(self.data(), [self] { if (self) self->refresh(); }, Qt::QueuedConnection);
        });
        return;
    }
    openPrivacy(QStringLiteral("Privacy_Microphone"));
    refresh();
}

void PermissionSetup::requestAccessibility() {
    if (accessibility_) return;
    platform_->promptForAccessibilityTrust();
    openPrivacy(QStringLiteral("Privacy_Accessibility"));
    refresh();
}

// Does not require ready(): the guide is marked as completed even with permissions missing, and
// sync() writes the flags out now instead of at a later event loop pass.
void PermissionSetup::finish() {
    refresh();
    defaults_.setValue(reviewedKey, true);
    setExpanded(false);
    setWizard(false);
    defaults_.setValue(completedKey, true);
    defaults_.sync();
}

void PermissionSetup::adviseRestart() {
    finish();
    setMessage(restartAdvice());
    setRestartSuggested(true);
}

QString PermissionSetup::restartAdvice() {
    return QStringLiteral(
        "Para aplicar los permisos, cierra Nimbrel con Ctrl+Q y ábrelo de nuevo desde el menú de aplicaciones. Así "
        "se evita abrir dos copias a la vez.");
}

bool PermissionSetup::openPrivacy(const QString& anchor) {
    if (platform_->openPrivacySettings(anchor.toStdString())) return true;
    setMessage(noSettingsPageMessage(anchor));
    return false;
}

// Chooses by exact anchor text without asking the platform, so callers first learn from
// openPrivacySettings() that there is no page. An unlisted anchor gets the general sentence at the
// end.
QString PermissionSetup::noSettingsPageMessage(const QString& anchor) {
    if (anchor == QLatin1String("Privacy_ScreenCapture")) {
        return QStringLiteral(
            "Este equipo no tiene una página de ajustes para la captura de pantalla. Nimbrel necesita una sesión "
            "X11 (no Wayland) con acceso a la pantalla.");
    }
    if (anchor == QLatin1String("Privacy_Microphone")) {
        return QStringLiteral(
            "Este equipo no tiene una página de ajustes para el micrófono. Conecta un micrófono o activa una "
            "entrada de sonido en PulseAudio o PipeWire y vuelve a comprobarlo.");
    }
    if (anchor == QLatin1String("Privacy_Accessibility")) {
        return QStringLiteral(
            "Este equipo no tiene una página de ajustes de accesibilidad. El control de ratón y teclado necesita "
            "una sesión X11 con la extensión XTEST.");
    }
    if (anchor == QLatin1String("Privacy_LocalNetwork")) {
        return QStringLiteral(
            "Este equipo no tiene permisos de red local que abrir: las llamadas en la red local no necesitan "
            "autorización.");
    }
    return QStringLiteral("Este equipo no tiene una página de ajustes para este permiso.");
}

}  // namespace tessam

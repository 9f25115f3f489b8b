#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "qt/published_property.h"
#include "shell/permission_platform.h"

class QSettings;

namespace tessam {

// The state of the three permissions a session needs on this machine (screen
// and system sound, microphone, control of mouse and keyboard), the requests
// for them, the guidance sentence of the permissions panel, and the two
// remembered flags of the first-run guide. Main thread only.
class PermissionSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(bool microphone READ microphone NOTIFY microphoneChanged)
    Q_PROPERTY(bool accessibility READ accessibility NOTIFY accessibilityChanged)
    TESSAM_BOUND(bool, working, setWorking) = false;
    TESSAM_BOUND(bool, wizard, setWizard) = false;
    TESSAM_BOUND(int, step, setStep) = 0;
    TESSAM_BOUND(bool, restartSuggested, setRestartSuggested) = false;
    TESSAM_BOUND(QString, message, setMessage);
    TESSAM_BOUND(bool, expanded, setExpanded) = false;
    // Why the microphone is missing, when the system says; empty once it is there.
    TESSAM_PUBLISHED(QString, microphoneReason, setMicrophoneReason);
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    static constexpr const char* completedKey = "tessam.setup.v2.completed";
    static constexpr const char* reviewedKey = "tessam.permissionsReviewed";

    // `defaults` holds the two flags and must outlive the model.
    PermissionSetup(std::shared_ptr<PermissionPlatform> platform, QSettings& defaults, QObject* parent = nullptr);

    bool screen() const { return screen_; }
    bool microphone() const { return microphone_; }
    bool accessibility() const { return accessibility_; }
    bool ready() const { return screen_ && microphone_ && accessibility_; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void requestScreen();
    // Finishes once the user answered a prompt, if the system shows one.
    Q_INVOKABLE void requestMicrophone();
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void finish();
    // Finishes, and leaves in `message` how to restart the application so
    // that a newly given permission takes effect.
    Q_INVOKABLE void adviseRestart();
    // False when this system has no such page: `message` then says why.
    Q_INVOKABLE bool openPrivacy(const QString& anchor);

    // The sentence shown when this system has no settings page for an anchor.
    static QString noSettingsPageMessage(const QString& anchor);
    static QString restartAdvice();

signals:
    void screenChanged();
    void microphoneChanged();
    void accessibilityChanged();
    void stateChanged();
    void readyChanged();

private:
    void setPermissions(bool screen, bool microphone, bool accessibility);

    std::shared_ptr<PermissionPlatform> platform_;
    QSettings& defaults_;

    bool screen_ = false;
    bool microphone_ = false;
    bool accessibility_ = false;
};

}  // namespace tessam

#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "platform/permissions/permission_platform.h"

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
    Q_PROPERTY(bool working READ working WRITE setWorking NOTIFY workingChanged)
    Q_PROPERTY(bool wizard READ wizard WRITE setWizard NOTIFY wizardChanged)
    Q_PROPERTY(int step READ step WRITE setStep NOTIFY stepChanged)
    Q_PROPERTY(bool restartSuggested READ restartSuggested WRITE setRestartSuggested NOTIFY restartSuggestedChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    static constexpr const char* completedKey = "tessam.setup.v2.completed";
    static constexpr const char* reviewedKey = "tessam.permissionsReviewed";

    // `defaults` holds the two flags and must outlive the model.
    PermissionSetup(std::shared_ptr<PermissionPlatform> platform, QSettings& defaults, QObject* parent = nullptr);

    bool screen() const { return screen_; }
    bool microphone() const { return microphone_; }
    bool accessibility() const { return accessibility_; }
    bool working() const { return working_; }
    bool wizard() const { return wizard_; }
    int step() const { return step_; }
    bool restartSuggested() const { return restartSuggested_; }
    QString message() const { return message_; }
    bool expanded() const { return expanded_; }
    bool ready() const { return screen_ && microphone_ && accessibility_; }

    void setWorking(bool value);
    void setWizard(bool value);
    void setStep(int value);
    void setRestartSuggested(bool value);
    void setMessage(const QString& value);
    void setExpanded(bool value);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void requestScreen();
    // Finishes once the user answered a prompt, if the system shows one.
    Q_INVOKABLE void requestMicrophone();
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void openPrivacy(const QString& anchor);

    // The sentence shown when this system has no settings page for an anchor.
    static QString noSettingsPageMessage(const QString& anchor);

signals:
    void screenChanged();
    void microphoneChanged();
    void accessibilityChanged();
    void workingChanged();
    void wizardChanged();
    void stepChanged();
    void restartSuggestedChanged();
    void messageChanged();
    void expandedChanged();
    void readyChanged();

private:
    void setPermissions(bool screen, bool microphone, bool accessibility);

    std::shared_ptr<PermissionPlatform> platform_;
    QSettings& defaults_;

    bool screen_ = false;
    bool microphone_ = false;
    bool accessibility_ = false;
    bool working_ = false;
    bool wizard_ = false;
    int step_ = 0;
    bool restartSuggested_ = false;
    QString message_;
    bool expanded_ = false;
};

}  // namespace tessam

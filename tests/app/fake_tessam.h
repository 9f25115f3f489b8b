#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

namespace tessam {

// Stands in for the session controller in view tests: the properties the
// window reads, typed as the controller publishes them, and a count of the
// operations it calls.
class FakeTessam : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString deviceID MEMBER deviceID NOTIFY changed)
    Q_PROPERTY(bool active MEMBER active NOTIFY changed)
    Q_PROPERTY(bool available MEMBER available NOTIFY changed)
    Q_PROPERTY(QString availabilityStatus MEMBER availabilityStatus NOTIFY changed)
    Q_PROPERTY(QString connectionNotice READ connectionNotice WRITE setConnectionNotice NOTIFY changed)
    Q_PROPERTY(bool settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(QString status MEMBER status NOTIFY changed)
    Q_PROPERTY(bool controlOnHost MEMBER controlOnHost NOTIFY changed)
    Q_PROPERTY(QString controlEpoch MEMBER controlEpoch NOTIFY changed)
    // Side panel.
    Q_PROPERTY(bool busy MEMBER busy NOTIFY changed)
    Q_PROPERTY(bool connected MEMBER connected NOTIFY changed)
    Q_PROPERTY(int role MEMBER role NOTIFY changed)
    Q_PROPERTY(QString target MEMBER target NOTIFY changed)
    Q_PROPERTY(QString shareText MEMBER shareText NOTIFY changed)
    Q_PROPERTY(bool identityReady MEMBER identityReady NOTIFY changed)
    Q_PROPERTY(bool persistentIdentity MEMBER persistentIdentity NOTIFY changed)
    Q_PROPERTY(bool networkVerified MEMBER networkVerified NOTIFY changed)
    Q_PROPERTY(bool unlockingKeychain MEMBER unlockingKeychain NOTIFY changed)
    Q_PROPERTY(bool requestPending MEMBER requestPending NOTIFY changed)
    Q_PROPERTY(QString peer MEMBER peer NOTIFY changed)
    Q_PROPERTY(bool accepting MEMBER accepting NOTIFY changed)
    Q_PROPERTY(bool peerRequestedScreen MEMBER peerRequestedScreen NOTIFY changed)
    Q_PROPERTY(bool screenSwitching MEMBER screenSwitching NOTIFY changed)
    Q_PROPERTY(bool controlRequested MEMBER controlRequested NOTIFY changed)
    Q_PROPERTY(bool internetMode MEMBER internetMode NOTIFY changed)
    Q_PROPERTY(QVariantList displays MEMBER displays NOTIFY changed)
    Q_PROPERTY(quint32 selected MEMBER selected NOTIFY changed)
    Q_PROPERTY(QString lastSessionEvent MEMBER lastSessionEvent NOTIFY changed)
    Q_PROPERTY(QString keyboardNotice MEMBER keyboardNotice NOTIFY changed)
    Q_PROPERTY(QString voiceStatus MEMBER voiceStatus NOTIFY changed)
    Q_PROPERTY(double programVolume MEMBER programVolume NOTIFY changed)
    Q_PROPERTY(double voiceVolume MEMBER voiceVolume NOTIFY changed)
    Q_PROPERTY(double jitter MEMBER jitter NOTIFY changed)
    Q_PROPERTY(double offset MEMBER offset NOTIFY changed)
    Q_PROPERTY(QString stats MEMBER stats NOTIFY changed)

public:
    QString deviceID = QStringLiteral("123 456 789 012");
    bool active = false;
    bool available = true;
    QString availabilityStatus = QStringLiteral("Disponible para recibir llamadas");
    QString status = QStringLiteral("Introduce el ID o enlace privado de la otra persona y pulsa Llamar.");
    bool controlOnHost = false;
    // Empty while this guest holds no control, as the controller has it.
    QString controlEpoch;

    // Empty while no notice is pending, as the controller has it.
    QString connectionNotice() const { return notice_; }
    void setConnectionNotice(const QString& value) {
        notice_ = value;
        ++noticeWrites;
        emit changed();
    }
    bool settings() const { return settings_; }
    void setSettings(bool value) {
        settings_ = value;
        settingsLog.append(value ? QLatin1Char('1') : QLatin1Char('0'));
        emit changed();
    }

    void set(const char* name, const QVariant& value) {
        setProperty(name, value);
        emit changed();
    }

    Q_INVOKABLE void copyDeviceID() { ++copies; }
    Q_INVOKABLE void releaseInput() { ++releases; }

    int copies = 0;
    int releases = 0;
    int noticeWrites = 0;
    QString settingsLog;

    // Side panel: the controller's values as it starts, and its operations,
    // written down in order with the values they found.
    static constexpr int host = 0;
    static constexpr int guest = 1;
    bool busy = false;
    bool connected = false;
    int role = host;
    QString target;
    QString shareText;
    bool identityReady = true;
    bool persistentIdentity = false;
    bool networkVerified = false;
    bool unlockingKeychain = false;
    bool requestPending = false;
    QString peer;
    bool accepting = false;
    bool peerRequestedScreen = false;
    bool screenSwitching = false;
    bool controlRequested = false;
    bool internetMode = false;
    QVariantList displays;
    quint32 selected = 0;
    QString lastSessionEvent;
    QString keyboardNotice = QStringLiteral("Haz clic en la imagen para usar el teclado remoto.");
    QString voiceStatus = QStringLiteral("Voz por canal compartido");
    double programVolume = 1.0;
    double voiceVolume = 1.0;
    double jitter = 80;
    double offset = 0;
    QString stats = QStringLiteral("Sin medios recibidos");
    QStringList panelCalls;

    Q_INVOKABLE void call() { panelCalls << QStringLiteral("call"); }
    Q_INVOKABLE void accept() { panelCalls << QStringLiteral("accept"); }
    Q_INVOKABLE void disconnect(const QString& reason) { panelCalls << QStringLiteral("disconnect(%1)").arg(reason); }
    Q_INVOKABLE void startAvailability() { panelCalls << QStringLiteral("startAvailability"); }
    Q_INVOKABLE void copyInvitation() { panelCalls << QStringLiteral("copyInvitation"); }
    Q_INVOKABLE void offerMyScreen() { panelCalls << QStringLiteral("offerMyScreen"); }
    Q_INVOKABLE void declineScreenRequest() { panelCalls << QStringLiteral("declineScreenRequest"); }
    Q_INVOKABLE void grantControl() { panelCalls << QStringLiteral("grantControl"); }
    Q_INVOKABLE void revokeControl() { panelCalls << QStringLiteral("revokeControl"); }
    Q_INVOKABLE void importInternetSettings() { panelCalls << QStringLiteral("importInternetSettings"); }
    Q_INVOKABLE void configureInternet() { panelCalls << QStringLiteral("configureInternet"); }
    Q_INVOKABLE void listDisplays() { panelCalls << QStringLiteral("listDisplays"); }
    Q_INVOKABLE void forgetPairings() { panelCalls << QStringLiteral("forgetPairings"); }
    Q_INVOKABLE void updatePlayback() {
        panelCalls << QStringLiteral("updatePlayback(%1,%2)").arg(programVolume).arg(voiceVolume);
    }
    Q_INVOKABLE void scheduleTiming() { panelCalls << QStringLiteral("scheduleTiming(%1,%2)").arg(jitter).arg(offset); }
    Q_INVOKABLE void applyTiming() { panelCalls << QStringLiteral("applyTiming"); }

signals:
    void changed();

private:
    QString notice_;
    bool settings_ = true;
};

}  // namespace tessam

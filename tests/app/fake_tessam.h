#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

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
    // Permissions panel and setup guide.
    Q_PROPERTY(bool identityReady MEMBER identityReady NOTIFY changed)
    Q_PROPERTY(bool persistentIdentity MEMBER persistentIdentity NOTIFY changed)
    Q_PROPERTY(bool unlockingKeychain MEMBER unlockingKeychain NOTIFY changed)
    Q_PROPERTY(bool networkVerified MEMBER networkVerified NOTIFY changed)
    Q_PROPERTY(bool requestPending MEMBER requestPending NOTIFY changed)
    Q_PROPERTY(bool connected MEMBER connected NOTIFY changed)
    Q_PROPERTY(bool accepting MEMBER accepting NOTIFY changed)
    Q_PROPERTY(int role MEMBER role NOTIFY changed)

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

    // Permissions panel and setup guide.
    bool identityReady = true;
    bool persistentIdentity = false;
    bool unlockingKeychain = false;
    bool networkVerified = false;
    bool requestPending = false;
    bool connected = false;
    bool accepting = false;
    int role = 0;  // host, as the controller's Role
    Q_INVOKABLE void useTemporaryIdentity() { ++temporaryIdentityCalls; }
    Q_INVOKABLE void authorizeKeychain() { ++keychainCalls; }
    int temporaryIdentityCalls = 0;
    int keychainCalls = 0;

signals:
    void changed();

private:
    QString notice_;
    bool settings_ = true;
};

}  // namespace tessam

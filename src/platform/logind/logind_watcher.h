#pragma once

#include <functional>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QDBusPendingCallWatcher;

namespace tessam {

// Watches systemd-logind for the two moments a session must end: the machine
// is about to sleep, and this user's session stops being the active one (a
// switch of user). The callbacks run on the thread that owns the watcher.
class LogindWatcher final : public QObject {
    Q_OBJECT

public:
    explicit LogindWatcher(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    std::function<void()> onSleep;
    std::function<void()> onSessionInactive;

    // Subscribes; finding this process's session is asynchronous.
    void start();
    // The session object being watched, empty until it is known.
    QString sessionPath() const { return sessionPath_; }

private slots:
    void prepareForSleep(bool starting);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    void sessionFound(QDBusPendingCallWatcher* call);
    void displaySessionFound(QDBusPendingCallWatcher* call);
    void watchSession(const QString& path);
    void readActive();
    void activeIs(bool active);

    QDBusConnection bus_;
    QString sessionPath_;
    bool active_ = true;
    unsigned activeSerial_ = 0;
    bool started_ = false;
};

}  // namespace tessam

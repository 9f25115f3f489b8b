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
// switch of user); and whether the session's screen is locked, as its screen
// locker tells logind. The callbacks run on the thread that owns the watcher.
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
    // The session's LockedHint; false until it is known.
    bool locked() const { return locked_; }

private slots:
    void prepareForSleep(bool starting);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    void sessionFound(QDBusPendingCallWatcher* call);
    void displaySessionFound(QDBusPendingCallWatcher* call);
    void watchSession(const QString& path);
    // Reads one boolean of the session; `serial` tells a stale answer from a fresh one.
    void readProperty(const QString& name, unsigned& serial, void (LogindWatcher::*apply)(bool));
    // Takes a property's new value from a change signal, or reads it when
    // the signal only says that it changed.
    void propertyChanged(const QString& name, const QVariantMap& changed, const QStringList& invalidated,
                         unsigned& serial, void (LogindWatcher::*apply)(bool));
    void activeIs(bool active);
    void lockedIs(bool locked);

    QDBusConnection bus_;
    QString sessionPath_;
    bool active_ = true;
    unsigned activeSerial_ = 0;
    bool locked_ = false;
    unsigned lockedSerial_ = 0;
    bool started_ = false;
};

}  // namespace tessam

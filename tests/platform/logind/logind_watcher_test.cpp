/*
 * Runs LogindWatcher against fake logind objects on a private dbus-daemon, with one connection for
 * the fakes and one for the watcher, so calls and signals cross a real bus. The fakes only answer
 * calls and property reads; the tests change their fields and send the signals by hand. Answers
 * arrive through the Qt event loop, so the tests wait with spinUntil. They first wait until the
 * watcher knows its session, since signals sent earlier could be missed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QProcess>

#include "platform/logind/logind_watcher.h"
#include "support/qt_application.h"

namespace tessam {

// The (id, path) pair of logind's User.Display property.
struct SessionRef {
    QString id;
    QDBusObjectPath path;
};

// Writes one D-Bus structure of a string and an object path. Fields are matched by position, so
// the order must be the same as in the reading operator.
QDBusArgument& operator<<(QDBusArgument& argument, const SessionRef& ref) {
    argument.beginStructure();
    argument << ref.id << ref.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SessionRef& ref) {
    argument.beginStructure();
    argument >> ref.id >> ref.path;
    argument.endStructure();
    return argument;
}

}  // namespace tessam

// Has to stand at global scope, which is why the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(tessam::SessionRef)

namespace tessam {

// QDBusContext lets the slot answer a call with a D-Bus error, and the class info gives the
// interface name under which the slot is exported.
class FakeManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Set to false before the watcher starts to make it fall back to the user's Display session.
    bool knowsPids = true;
    uint askedPid = 0;

public slots:
    QDBusObjectPath GetSessionByPID(uint pid) {
        askedPid = pid;
        if (!knowsPids) {
            // sendErrorReply marks the call as answered by hand, so the empty path returned next
            // is not sent as a second reply.
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("no session"));
            return {};
        }
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_32"));
    }
};

// The properties have no change signal: a new value reaches the watcher only when it reads the
// property or a test sends PropertiesChanged.
class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active)
    Q_PROPERTY(bool LockedHint READ lockedHint)

public:
    bool activeValue = true;
    bool lockedValue = false;
    bool active() const { return activeValue; }
    bool lockedHint() const { return lockedValue; }
};

// Names session c4, not the _32 that FakeManager returns, so the path shows which way the watcher
// found its session.
class FakeUser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.User")
    Q_PROPERTY(tessam::SessionRef Display READ display)

public:
    SessionRef display() const {
        return {QStringLiteral("c4"), QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c4"))};
    }
};

namespace {

// A private message bus with a stand-in for logind on it.
class LogindWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApplication();
        // Without this registration QtDBus could not marshal the Display property.
        qDBusRegisterMetaType<SessionRef>();
        // With --nofork the daemon stays our direct child, so kill in TearDown reaches it. It
        // prints its address as a line on standard output, which is read below.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000)) << "dbus-daemon did not start";
        ASSERT_TRUE(daemon.waitForReadyRead(5000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Qt keeps connections by name for the whole process and would hand back an old one for a
        // name in use, so each test takes a new number.
        auto suffix = QString::number(++counter);
        server = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "server" + suffix));
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "client" + suffix));
        ASSERT_TRUE(server->isConnected());
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(server->registerService(QStringLiteral("org.freedesktop.login1")));
        ASSERT_TRUE(server->registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server->registerObject(QStringLiteral("/org/freedesktop/login1/session/_32"), &session,
                                           QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(server->registerObject(QStringLiteral("/org/freedesktop/login1/session/c4"), &displaySession,
                                           QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(server->registerObject(QStringLiteral("/org/freedesktop/login1/user/self"), &user,
                                           QDBusConnection::ExportAllProperties));
    }

    // Takes things down in reverse: the watcher before the connection it uses, our connection
    // objects before Qt's named ones, and the bus itself last.
    void TearDown() override {
        watcher.reset();
        client.reset();
        server.reset();
        QDBusConnection::disconnectFromBus("server" + QString::number(counter));
        QDBusConnection::disconnectFromBus("client" + QString::number(counter));
        daemon.kill();
        daemon.waitForFinished(5000);
    }

    // The fakes must be set up before this call, as the watcher asks for its session and the lock
    // once it starts. The handlers are in place before start, so no early report is missed.
    void startWatcher() {
        watcher = std::make_unique<LogindWatcher>(*client);
        watcher->onSleep = [this] { ++sleeps; };
        watcher->onSessionInactive = [this] { ++inactive; };
        watcher->start();
    }

    void emitSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& args) {
        auto message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(args);
        // ASSERT_TRUE leaves only this helper; the test itself goes on to its next check.
        ASSERT_TRUE(server->send(message));
    }

    // Serves LockedHint and IdleHint as well as Active. `changed` carries new values, while
    // `invalidated` carries only names, whose values the watcher has to fetch.
    void activeChanged(const QString& path, const QVariantMap& changed, const QStringList& invalidated = {}) {
        emitSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                   {QStringLiteral("org.freedesktop.login1.Session"), changed, invalidated});
    }

    // Static because GoogleTest builds a new fixture for each test, and the number has to keep
    // growing across them.
    static inline int counter = 0;
    QProcess daemon;
    QString address;
    std::unique_ptr<QDBusConnection> server, client;
    FakeManager manager;
    FakeSession session, displaySession;
    FakeUser user;
    std::unique_ptr<LogindWatcher> watcher;
    int sleeps = 0;
    int inactive = 0;
};

TEST_F(LogindWatcherTest, SleepIsReportedWhenItBeginsOnly) {
    startWatcher();
    ASSERT_TRUE(spinUntil([&] { return !watcher->sessionPath().isEmpty(); }, 5000));
    auto sleep = [&](bool starting) {
        emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("PrepareForSleep"), {starting});
    };
    sleep(true);
    ASSERT_TRUE(spinUntil([&] { return sleeps == 1; }, 5000));
    sleep(false);  // waking up ends nothing
    sleep(true);
    ASSERT_TRUE(spinUntil([&] { return sleeps == 2; }, 5000));
    EXPECT_EQ(inactive, 0);
}

TEST_F(LogindWatcherTest, ThisProcessSessionLosingActiveIsReportedOnce) {
    startWatcher();
    ASSERT_TRUE(spinUntil([&] { return !watcher->sessionPath().isEmpty(); }, 5000));
    EXPECT_EQ(manager.askedPid, static_cast<uint>(getpid()));
    EXPECT_EQ(watcher->sessionPath(), QStringLiteral("/org/freedesktop/login1/session/_32"));

    const auto path = watcher->sessionPath();
    activeChanged(path, {{QStringLiteral("Active"), false}});
    ASSERT_TRUE(spinUntil([&] { return inactive == 1; }, 5000));
    activeChanged(path, {{QStringLiteral("Active"), false}});  // still inactive: no second report
    // Being active again arms the next report; without it the loss further down would be no
    // change.
    activeChanged(path, {{QStringLiteral("Active"), true}});
    // Another session's change is not ours.
    activeChanged(QStringLiteral("/org/freedesktop/login1/session/c4"), {{QStringLiteral("Active"), false}});
    activeChanged(path, {{QStringLiteral("IdleHint"), true}});
    // The condition is never true, so this just handles events for 300 ms and gives a wrong extra
    // report time to show up.
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(inactive, 1);

    // logind may only say that the value changed; the watcher then reads it.
    session.activeValue = false;
    // The fake already holds false, so the watcher's read finds the new value; the signal itself
    // carries none.
    activeChanged(path, {}, {QStringLiteral("Active")});
    ASSERT_TRUE(spinUntil([&] { return inactive == 2; }, 5000));
    EXPECT_EQ(sleeps, 0);
}

TEST_F(LogindWatcherTest, WithoutSessionOfItsOwnTheUsersDisplaySessionIsWatched) {
    // The manager now answers with an error, which leaves the user's Display property as the way
    // to a session.
    manager.knowsPids = false;
    startWatcher();
    ASSERT_TRUE(spinUntil([&] { return !watcher->sessionPath().isEmpty(); }, 5000));
    EXPECT_EQ(watcher->sessionPath(), QStringLiteral("/org/freedesktop/login1/session/c4"));
    activeChanged(watcher->sessionPath(), {{QStringLiteral("Active"), false}});
    ASSERT_TRUE(spinUntil([&] { return inactive == 1; }, 5000));
}

TEST_F(LogindWatcherTest, TheSessionsLockIsReadAtStartAndFollowed) {
    // No signal announces this lock, so only a read at the start can find it.
    session.lockedValue = true;  // locked before the program started
    startWatcher();
    ASSERT_TRUE(spinUntil([&] { return watcher->locked(); }, 5000));
    const auto path = watcher->sessionPath();

    activeChanged(path, {{QStringLiteral("LockedHint"), false}});
    ASSERT_TRUE(spinUntil([&] { return !watcher->locked(); }, 5000));
    // Another session's lock is not ours.
    activeChanged(QStringLiteral("/org/freedesktop/login1/session/c4"), {{QStringLiteral("LockedHint"), true}});
    activeChanged(path, {{QStringLiteral("IdleHint"), true}});
    spinUntil([] { return false; }, 300);
    EXPECT_FALSE(watcher->locked());

    // Only told that it changed: the watcher reads it.
    activeChanged(path, {}, {QStringLiteral("LockedHint")});
    // The signals above never touched the fake, whose lockedValue is still true from the start, so
    // reading it turns locked on again.
    ASSERT_TRUE(spinUntil([&] { return watcher->locked(); }, 5000));
    // Two properties in one signal: the unlock must be applied, and Active staying true must not
    // count as a change.
    activeChanged(path, {{QStringLiteral("LockedHint"), false}, {QStringLiteral("Active"), true}});
    ASSERT_TRUE(spinUntil([&] { return !watcher->locked(); }, 5000));
    EXPECT_EQ(inactive, 0) << "a lock is no switch of user";
}

}  // namespace
}  // namespace tessam

#include "logind_watcher_test.moc"

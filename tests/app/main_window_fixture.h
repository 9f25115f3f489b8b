#pragma once

#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <functional>
#include <memory>
#include <ostream>

#include "fake_tessam.h"
#include "native_popups.h"
#include "qml_singletons.h"
#include "qt_gui_application.h"
#include "quit_coordinator.h"
#include "shell/app_delegate.h"
#include "shell/permission_setup.h"
#include "support/fake_permission_platform.h"
#include "symbol_image_provider.h"

// Texts in test failures, instead of their characters' bytes. Seen by every
// test of the window, so that all of them print the same way.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tessam {

// The real main window loaded from the application's QML module, with a fake
// controller, fake permission answers and a quit coordinator that only counts.
// The remembered flags say this is a later run; a test may change them before load().
class MainWindowFixture : public ::testing::Test {
protected:
    // With `offscreen` the window renders in memory; without it, on the X display.
    explicit MainWindowFixture(bool offscreen) : offscreen_(offscreen) {}

    void SetUp() override {
        qtGuiApplication(offscreen_);
        QmlSingletons::registerOnce();
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("defaults.conf")), QSettings::IniFormat);
        settings->setValue(PermissionSetup::completedKey, true);
        settings->setValue(PermissionSetup::reviewedKey, true);
    }

    void TearDown() override {
        engine.reset();
    }

    static QUrl qmlModule() { return QUrl(QStringLiteral("qrc:/qt/qml/Nimbrel/")); }

    // Makes the permission model from the settings and shows the window.
    void load() {
        loadWith([](QQmlApplicationEngine& engine) {
            engine.load(qmlModule().resolved(QUrl(QStringLiteral("Main.qml"))));
        });
    }
    // The same with the window that `put` gives the engine.
    void loadWith(const std::function<void(QQmlApplicationEngine&)>& put) {
        makeEngine();
        put(*engine);
        showRoot();
    }
    // The same for a window of the test's own that imports the module.
    void loadData(const QByteArray& qml) {
        loadWith([&](QQmlApplicationEngine& engine) {
            engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
            engine.loadData(qml);
        });
    }

    void makeEngine() {
        permissions = std::make_unique<PermissionSetup>(platform, *settings);
        QmlSingletons::current() = QmlSingletons{&tessam, permissions.get(), &quit, &popups};
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImageProvider(QString::fromLatin1(SymbolImageProvider::scheme), new SymbolImageProvider);
    }
    void showRoot() {
        ASSERT_FALSE(engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    template <typename T = QObject>
    T* find(const char* name) {
        return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    QString text(const char* name) {
        QObject* object = find(name);
        return object ? object->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool visible(const char* name) {
        auto* item = find<QQuickItem>(name);
        return item && item->isVisible();
    }
    bool opened(const char* name) {
        QObject* popup = find(name);
        return popup && popup->property("opened").toBool();
    }
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 2000); }
    // Another window takes the activation from the main window.
    void activateInstead(QWindow& other) {
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_FALSE(window->isActive());
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    FakeTessam tessam;
    std::shared_ptr<FakePermissionPlatform> platform = std::make_shared<FakePermissionPlatform>();
    std::unique_ptr<PermissionSetup> permissions;
    int quits = 0;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    QuitCoordinator quit{delegate, [this] { ++quits; }, [](int) {}};
    NativePopups popups;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

private:
    bool offscreen_;
};

}  // namespace tessam

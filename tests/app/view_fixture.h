#pragma once

#include <QByteArray>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include "main_window_fixture.h"

namespace tessam {

// One view of the window's module on its own, in an offscreen window, with
// the fake controller and the fixture's other singletons.
class ViewFixture : public MainWindowFixture {
protected:
    ViewFixture() : MainWindowFixture(/*offscreen=*/true) {}

    // `items` is the QML inside the window, which imports the module.
    void loadView(const QByteArray& items, int width = 1180, int height = 300) {
        const QByteArray qml = "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Nimbrel\n"
                               "ApplicationWindow { visible: true; width: " +
                               QByteArray::number(width) + "; height: " + QByteArray::number(height) + "\n" + items +
                               "\n}\n";
        loadWith([&](QQmlApplicationEngine& engine) {
            engine.loadData(qml, QUrl(QStringLiteral("qrc:/qt/qml/Nimbrel/view-test.qml")));
        });
    }

    // Also items made by a Repeater or shown in a popup, which are no QObject children of the window.
    template <typename T = QObject>
    T* findAnywhere(const char* name) {
        if (auto* object = find<T>(name)) return object;
        return findUnder<T>(window->contentItem(), QString::fromLatin1(name));
    }
    template <typename T>
    static T* findUnder(QQuickItem* item, const QString& name) {
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == name) {
                if (auto* found = qobject_cast<T*>(child)) return found;
            }
            if (auto* found = child->findChild<T*>(name)) return found;
            if (auto* found = findUnder<T>(child, name)) return found;
        }
        return nullptr;
    }

    bool enabled(const char* name) {
        auto* item = findAnywhere<QQuickItem>(name);
        return item && item->isEnabled();
    }
    QString text(const char* name) {
        QObject* object = findAnywhere(name);
        return object ? object->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    QString help(const char* name) {
        QObject* object = findAnywhere(name);
        return object ? object->property("help").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    // Presses a button the way a click does.
    void click(const char* name) {
        QObject* object = findAnywhere(name);
        ASSERT_NE(object, nullptr) << name;
        QMetaObject::invokeMethod(object, "clicked");
    }
    // A menu of the bars, `name` under `owner`: it is made the first time its
    // button opens it, so a click on `button` makes it when it is not there yet.
    QObject* menuOf(const char* owner, const char* button, const char* name) {
        const auto made = [&]() -> QObject* {
            QObject* object = findAnywhere(owner);
            return object ? object->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
        };
        if (QObject* menu = made()) return menu;
        click(button);
        return made();
    }
};

}  // namespace tessam

#pragma once

#include <QMetaObject>
#include <QQuickItem>
#include <QStringList>

#include "main_window_fixture.h"

namespace tessam {

// The main window in memory, with the side panel's controls pressed the way
// a user can: only when they show and are enabled.
class SidePanelFixture : public MainWindowFixture {
protected:
    SidePanelFixture() : MainWindowFixture(/*offscreen=*/true) {}

    bool enabled(const char* name) {
        auto* item = find<QQuickItem>(name);
        return item && item->isEnabled();
    }
    // Whether the control can be pressed: it shows and is enabled.
    bool pressable(const char* name) { return visible(name) && enabled(name); }
    void press(const char* name) {
        ASSERT_TRUE(pressable(name)) << name << " cannot be pressed";
        QMetaObject::invokeMethod(find(name), "clicked");
    }
    // Opens or closes a collapsible group by its header.
    void toggleGroup(const char* group) {
        press((std::string(group) + "Header").c_str());
        settle();
    }
    bool groupOpen(const char* group) { return find(group) && find(group)->property("expanded").toBool(); }

    // Appears only once the change has reached the view.
    void set(const char* name, const QVariant& value) {
        tessam.set(name, value);
        settle();
    }
    // Views that went away are gone, so that a search finds only what shows now.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QStringList calls() const { return tessam.calls; }

    // The texts of a picker's items.
    QStringList itemTexts(const char* picker) {
        QObject* combo = find(picker);
        QStringList texts;
        for (int i = 0; combo && i < combo->property("count").toInt(); ++i) {
            QString text;
            QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
            texts << text;
        }
        return texts;
    }
    // As a user's choice in the picker's pop-up does it.
    void choose(const char* picker, int index) {
        ASSERT_TRUE(pressable(picker));
        find(picker)->setProperty("currentIndex", index);
        QMetaObject::invokeMethod(find(picker), "activated", Q_ARG(int, index));
    }

    // Keys typed into the window's focused item.
    void type(const char* keys) {
        for (const char* key = keys; *key; ++key) QTest::keyClick(window, *key);
    }
    void focus(const char* name) {
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QMetaObject::invokeMethod(find(name), "forceActiveFocus");
    }
};

}  // namespace tessam

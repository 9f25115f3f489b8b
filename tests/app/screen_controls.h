#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <QDBusConnection>
#include <QRect>
#include <QString>

#include "accessible_texts.h"
#include "support/child_process.h"

namespace tessam {

// The controls of a running application as its user finds them: by the text
// they show, through the accessibility service, and worked with the real
// pointer and keyboard of the X display (xdotool).
class ScreenControls {
public:
    ScreenControls(QDBusConnection bus, pid_t pid) : bus_(std::move(bus)), pid_(pid) {}

    // Waits until `condition` holds, checking every 200 ms.
    static bool waitUntil(const std::function<bool()>& condition, double seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }

    // Where the first shown control with this text is, if one is shown.
    std::optional<QRect> find(const QString& text) {
        if (!service_) service_ = AccessibleTexts::serviceOf(bus_, static_cast<uint>(pid_));
        if (!service_) return std::nullopt;
        for (const auto& ref : AccessibleTexts::shown(bus_, *service_, text)) {
            if (auto rect = AccessibleTexts::extents(bus_, ref)) return rect;
        }
        return std::nullopt;
    }
    bool shown(const QString& text) { return find(text).has_value(); }
    bool waitShown(const QString& text, double seconds = 20) {
        return waitUntil([&] { return shown(text); }, seconds);
    }
    bool waitGone(const QString& text, double seconds = 20) {
        return waitUntil([&] { return !shown(text); }, seconds);
    }

    // Moves the pointer to the middle of the control and clicks it.
    bool click(const QString& text) {
        const auto rect = find(text);
        if (!rect) return false;
        const QPoint centre = rect->center();
        return run("xdotool mousemove --sync " + std::to_string(centre.x()) + " " + std::to_string(centre.y()) +
                   " click 1");
    }

    // Keys to the application's window, which is made the active one first.
    bool key(const std::string& keys, unsigned long window) {
        return run("xdotool windowactivate --sync " + std::to_string(window) + " key --clearmodifiers " + keys);
    }

    // Every text the application shows (or holds) now, one per line, for failure messages.
    std::string texts() {
        std::string all;
        if (!service_) return all;
        for (const auto& name : AccessibleTexts::names(bus_, *service_)) all += "\n  " + name.toStdString();
        return all;
    }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    QDBusConnection bus_;
    pid_t pid_;
    std::optional<QString> service_;
};

}  // namespace tessam

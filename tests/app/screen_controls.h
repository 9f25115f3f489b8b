#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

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
        const auto found = shownWhere([&](const QString& name) { return name == text; });
        return found ? std::optional<QRect>(found->second) : std::nullopt;
    }
    bool shown(const QString& text) { return find(text).has_value(); }
    bool waitShown(const QString& text, double seconds = 20) {
        return waitUntil([&] { return shown(text); }, seconds);
    }
    bool waitGone(const QString& text, double seconds = 20) {
        return waitUntil([&] { return !shown(text); }, seconds);
    }
    // The first shown text that ends with `suffix`.
    std::optional<QString> shownEndingWith(const QString& suffix) {
        const auto found = shownWhere([&](const QString& name) { return name.endsWith(suffix); });
        return found ? std::optional<QString>(found->first) : std::nullopt;
    }
    // A shown control with this text takes input.
    bool enabled(const QString& text) {
        if (!connected()) return false;
        for (const auto& [ref, name] :
             AccessibleTexts::shown(bus_, *service_, [&](const QString& name) { return name == text; })) {
            if (AccessibleTexts::hasState(bus_, ref, AccessibleTexts::stateEnabled)) return true;
        }
        return false;
    }
    // Every text the application holds, shown or not.
    std::set<QString> allTexts() { return connected() ? AccessibleTexts::names(bus_, *service_) : std::set<QString>(); }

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

    // Every text the application holds now, one per line, for failure messages.
    std::string texts() {
        std::string all;
        for (const auto& name : allTexts()) all += "\n  " + name.toStdString();
        return all;
    }

private:
    bool connected() {
        if (!service_) service_ = AccessibleTexts::serviceOf(bus_, static_cast<uint>(pid_));
        return service_.has_value();
    }

    // The name and place of the first shown object whose name `match` accepts.
    std::optional<std::pair<QString, QRect>> shownWhere(const std::function<bool(const QString&)>& match) {
        if (!connected()) return std::nullopt;
        for (const auto& [ref, name] : AccessibleTexts::shown(bus_, *service_, match)) {
            if (auto rect = AccessibleTexts::extents(bus_, ref)) return std::make_pair(name, *rect);
        }
        return std::nullopt;
    }

    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    QDBusConnection bus_;
    pid_t pid_;
    std::optional<QString> service_;
};

}  // namespace tessam

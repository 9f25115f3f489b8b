/*
 * Simulates application windows and a notice panel in memory. addWindow() seeds the windows,
 * visibleMainWindows() filters them by their current flags, and makePanel() gives the caller
 * ownership of a panel while livePanel keeps a raw pointer for the test. Hiding a window named
 * "main" and then showing the panel logs "out main", "front panel". Work areas are plain optional
 * fields that the test sets.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/notice_window_system.h"

namespace tessam {

// A window system that only records: windows and panels write what happens to
// them into one shared log, so tests can check the order of events.
class FakeNoticeWindowSystem final : public NoticeWindowSystem {
public:
    struct Log {
        std::vector<std::string> events;
    };

    class Window final : public NoticeAppWindow {
    public:
        Window(std::string name, std::shared_ptr<Log> log) : name(std::move(name)), log_(std::move(log)) {}
        void hide() override {
            visible = false;
            log_->events.push_back("out " + name);
        }
        void showAndFocus() override {
            visible = true;
            log_->events.push_back("front " + name);
        }
        const std::string name;
        bool visible = true;
        bool mainCapable = true;

    private:
        // Shared ownership, so a window kept after the system is gone can still log.
        std::shared_ptr<Log> log_;
    };

    class Panel final : public NoticePanel {
    public:
        Panel(const QRectF& frame, NoticeContent content, FakeNoticeWindowSystem& owner)
            : content(std::move(content)), frame_(frame), owner_(owner) {}
        // Lets a test see that the panel was released. This writes to the owner, so the system
        // must outlive its panels.
        ~Panel() override { owner_.livePanel = nullptr; }
        QRectF frame() const override { return frame_; }
        // Read from the owner at call time, so a test can change the panel's screen after the
        // panel was made.
        std::optional<QRectF> screenWorkArea() const override { return owner_.panelScreen; }
        // Logged, while moveTo() changes the same field silently: "frame" entries come only from
        // calls to setFrame().
        void setFrame(const QRectF& frame) override {
            frame_ = frame;
            owner_.log->events.push_back("frame");
        }
        void showAbove() override {
            visible = true;
            // Counts calls, even on a panel that is already visible, so repeated raising can be
            // told from a single show.
            ++frontCount;
            owner_.log->events.push_back("front panel");
        }
        void hide() override {
            visible = false;
            owner_.log->events.push_back("out panel");
        }
        // Where the user dragged the panel.
        void moveTo(const QRectF& frame) { frame_ = frame; }

        NoticeContent content;
        bool visible = false;
        int frontCount = 0;

    private:
        QRectF frame_;
        FakeNoticeWindowSystem& owner_;
    };

    std::shared_ptr<Window> addWindow(const std::string& name, bool visible = true, bool mainCapable = true) {
        auto window = std::make_shared<Window>(name, log);
        // Set directly, not through hide(), so preparing a hidden window leaves no event in the
        // log.
        window->visible = visible;
        window->mainCapable = mainCapable;
        windows.push_back(window);
        return window;
    }

    std::vector<std::shared_ptr<NoticeAppWindow>> visibleMainWindows() override {
        // Built afresh on each call, in the order the windows were added. A window drops out after
        // hide() and comes back after showAndFocus().
        std::vector<std::shared_ptr<NoticeAppWindow>> result;
        for (auto& window : windows) {
            if (window->visible && window->mainCapable) result.push_back(window);
        }
        return result;
    }

    std::optional<QRectF> mainScreenWorkArea() const override { return mainScreen; }

    std::unique_ptr<NoticePanel> makePanel(const QRectF& frame, NoticeContent content) override {
        ++panelsMade;
        auto panel = std::make_unique<Panel>(frame, std::move(content), *this);
        livePanel = panel.get();
        return panel;
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::vector<std::shared_ptr<Window>> windows;
    std::optional<QRectF> mainScreen;
    std::optional<QRectF> panelScreen;
    Panel* livePanel = nullptr;
    // A running total; destroying a panel does not lower it.
    int panelsMade = 0;
};

}  // namespace tessam

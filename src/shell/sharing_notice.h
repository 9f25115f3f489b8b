#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "base/main_timer.h"
#include "shell/injected_input_filter.h"
#include "shell/notice_state.h"
#include "shell/notice_window_system.h"

namespace tessam {

// The small floating notice that takes the place of the application's windows
// while this machine's screen is shared: a 240 x 30 bar that collapses to an
// 18 x 18 dot after five seconds, or a 288 x 350 sheet with the host controls.
// Main thread only. Make it with std::make_shared: the view and the collapse
// hold it weakly.
class SharingNotice : public std::enable_shared_from_this<SharingNotice> {
public:
    static constexpr double barWidth = 240, barHeight = 30;
    static constexpr double dotSize = 18;
    static constexpr double sheetWidth = 288, sheetHeight = 350;
    static constexpr double collapseDelay = 5.0;

    // The installed window system (NoticeWindowSystem::install) and the Qt timer.
    SharingNotice();
    SharingNotice(std::shared_ptr<NoticeWindowSystem> windows, std::shared_ptr<MainTimer> timer);
    ~SharingNotice();

    SharingNotice(const SharingNotice&) = delete;
    SharingNotice& operator=(const SharingNotice&) = delete;

    // True from show() to dismiss(); while true, closing the last window does not quit.
    bool isShowing() const { return panel_ != nullptr; }

    // Shows the notice and hides the application's windows. `controls` names
    // the QML component shown in the sheet. Does nothing while a panel exists.
    void show(std::function<void()> onStop, QString controls);
    // Removes the notice and brings the hidden windows back; nothing without a panel.
    void dismiss();
    // Opens the sheet with the host controls; nothing without a panel.
    void showControls();
    // Closes the sheet back to the bar; nothing without a panel.
    void hideControls();
    // Marks a running recording: the bar turns red and never collapses.
    void setRecording(bool on);
    // Where the consent buttons of the host controls learn whether a click
    // was the guest's injected one; until set every press counts as the user's.
    void setInjectedInputFilter(std::shared_ptr<InjectedInputFilter> filter);

    NoticePanel* panel() const { return panel_.get(); }
    const std::vector<std::shared_ptr<NoticeAppWindow>>& hiddenWindows() const { return hiddenWindows_; }
    NoticeState& state() const { return *state_; }
    const std::shared_ptr<ScheduledWork>& collapseTask() const { return collapseTask_; }

private:
    void resize();
    void scheduleCollapse();

    std::unique_ptr<NoticePanel> panel_;
    std::vector<std::shared_ptr<NoticeAppWindow>> hiddenWindows_;
    // Goes after any panel showing it: the panel's view is released later on the event loop.
    struct LaterDelete {
        void operator()(NoticeState* state) const;
    };
    const std::unique_ptr<NoticeState, LaterDelete> state_;
    std::shared_ptr<ScheduledWork> collapseTask_;

    std::shared_ptr<NoticeWindowSystem> windows_;
    std::shared_ptr<MainTimer> timer_;
};

}  // namespace tessam
